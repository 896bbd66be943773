#include "presenter_choice.h"

#include <unistd.h>

#include "presenters/display_server.h"
#include "presenters/terminal_presenter.h"
#include "presenters/window_presenter.h"

namespace vpc {

DisplayKind choose_display(const Settings& settings) {
  if (settings.display) return *settings.display;
  if (display_server_reachable()) return DisplayKind::window;
  if (::isatty(1)) return DisplayKind::terminal;
  return DisplayKind::none;
}

std::unique_ptr<Presenter> start_presenter(DisplayKind kind, Machine& machine, const Settings& settings) {
  std::unique_ptr<Presenter> p;
  switch (kind) {
    case DisplayKind::window:
      p = std::make_unique<WindowPresenter>(machine);
      machine.set_external_input(true);
      break;
    case DisplayKind::terminal: {
      auto t = std::make_unique<TerminalPresenter>(machine, true);
      machine.set_external_input(t->reads_keys());
      p = std::move(t);
      break;
    }
    case DisplayKind::none:
      if (!settings.keys && ::isatty(0)) {
        auto t = std::make_unique<TerminalPresenter>(machine, false);
        machine.set_external_input(t->reads_keys());
        p = std::move(t);
      }
      break;
  }
  return p;
}

}  // namespace vpc

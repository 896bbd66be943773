/*
 * Picks a display from the setting or from what the host offers, and starts presenters through the
 * function tables of loaded modules. Each module is loaded on first use and kept in its optional,
 * so a later start reuses it.
 */
#include "presenter_choice.h"

#include <unistd.h>

#include "modules/entry.h"
#include "presenters/display_server.h"

namespace vpc {

DisplayKind choose_display(const Settings& settings) {
  if (settings.display) return *settings.display;
  if (display_server_reachable()) return DisplayKind::window;
  if (::isatty(1)) return DisplayKind::terminal;
  return DisplayKind::none;
}

std::unique_ptr<Presenter> Presenters::start(DisplayKind kind, Machine& machine, const Settings& settings) {
  std::unique_ptr<Presenter> p;
  switch (kind) {
    case DisplayKind::window:
      // The table pointer is kept, unlike the other modules', because display_server_lost needs it
      // after start has returned.
      if (!window_table_) {
        if (!window_) window_.emplace(folders_, "vpc_window.so", "PC_DISPLAY", "window");
        window_table_ = &window_->table<WindowModule>("vpc_window_module");
      }
      p = window_table_->start(machine.front_panel());
      // Set after the start, so a window that throws leaves the scheduler as it was.
      machine.scheduler().set_external_input(true);
      break;
    case DisplayKind::terminal:
      p = start_terminal(machine, true, "terminal");
      break;
    case DisplayKind::none:
      // With a key script, or standard input that is no terminal, no module is loaded and the
      // result is null.
      if (!settings.keys && ::isatty(0)) p = start_terminal(machine, false, "none");
      break;
  }
  return p;
}

std::unique_ptr<Presenter> Presenters::start_terminal(Machine& machine, bool show_picture, const char* what) {
  if (!terminal_) terminal_.emplace(folders_, "vpc_terminal.so", "PC_DISPLAY", what);
  bool reads_keys = false;
  auto p = terminal_->table<TerminalModule>("vpc_terminal_module").start(machine.front_panel(), show_picture, reads_keys);
  machine.scheduler().set_external_input(reads_keys);
  return p;
}

std::unique_ptr<Presenter> Presenters::start_view(Machine& machine, const ViewSpec& view) {
  if (!view_) view_.emplace(folders_, "vpc_view.so", "PC_VIEW", "");
  return view_->table<ViewModule>("vpc_view_module").start(machine.front_panel(), view.host, view.port);
}

// A null table means no window module was loaded, so there was no server to lose.
bool Presenters::display_server_lost() const { return window_table_ && window_table_->display_server_lost(); }

}  // namespace vpc

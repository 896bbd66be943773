// The terminal module's entry.
#include "modules/entry.h"
#include "presenters/terminal_presenter.h"

namespace {

std::unique_ptr<vpc::Presenter> start(vpc::FrontPanel& panel, bool show_picture, bool& reads_keys) {
  auto p = std::make_unique<vpc::TerminalPresenter>(panel, show_picture);
  // Asked while the concrete type is at hand: the caller receives a plain Presenter, which is why
  // the answer goes out by reference.
  reads_keys = p->reads_keys();
  return p;
}

constexpr vpc::TerminalModule kTable{start};

}  // namespace

const vpc::TerminalModule* vpc_terminal_module() { return &kTable; }

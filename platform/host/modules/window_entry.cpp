// The window module's entry.
#include "modules/entry.h"
#include "presenters/window_presenter.h"

namespace {

std::unique_ptr<vpc::Presenter> start(vpc::FrontPanel& panel) { return std::make_unique<vpc::WindowPresenter>(panel); }

// The second entry takes no presenter, so it can still be asked after the window object is
// destroyed.
constexpr vpc::WindowModule kTable{start, vpc::display_server_lost};

}  // namespace

const vpc::WindowModule* vpc_window_module() { return &kTable; }

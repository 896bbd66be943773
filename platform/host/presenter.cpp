// Placeholder until the window and terminal presenters land.
#include "presenter.h"

namespace vpc {

DisplayKind choose_display(const Settings& settings) { return settings.display.value_or(DisplayKind::none); }

std::unique_ptr<Presenter> start_presenter(DisplayKind, Machine&, const Settings&) { return nullptr; }

}  // namespace vpc

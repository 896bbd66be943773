// The one place that chooses among the presenters and starts the chosen one.
#pragma once
#include <memory>

#include "machine/machine.h"
#include "presenters/presenter.h"
#include "settings.h"

namespace vpc {

// The display PC_DISPLAY names, or when it is unset: window when a display server is
// reachable (DISPLAY or WAYLAND_DISPLAY names one that accepts a connection), else terminal
// when standard output is a terminal, else none.
DisplayKind choose_display(const Settings& settings);

// Starts the presenter; for `none` the keyboard comes from PC_KEYS, or from the terminal
// when standard input is one (then a terminal reader without a picture is returned), or
// from nowhere (nullptr). Tells the machine when keys may come from another thread.
// Throws SettingError naming PC_DISPLAY when the display cannot be had.
std::unique_ptr<Presenter> start_presenter(DisplayKind kind, Machine& machine, const Settings& settings);

}  // namespace vpc

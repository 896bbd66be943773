// Presenters show the screen to the user and bring the user's keys to the keyboard; each
// runs on a thread of its own and never delays the processor: it copies the screen
// (Screen::snapshot) at most 60 times a second, only when it changed, and renders outside
// the screen's lock.
#pragma once
#include <memory>

#include "machine.h"
#include "settings.h"

namespace vpc {

class Presenter {
 public:
  virtual ~Presenter() = default;
};

// The display PC_DISPLAY names, or when it is unset: window when a display server is
// reachable (DISPLAY or WAYLAND_DISPLAY names one that accepts a connection), else terminal
// when standard output is a terminal, else none.
DisplayKind choose_display(const Settings& settings);

// True when DISPLAY or WAYLAND_DISPLAY names a server that accepts a connection.
bool display_server_reachable();

// Starts the presenter; for `none` the keyboard comes from PC_KEYS, or from the terminal
// when standard input is one (then a terminal reader without a picture is returned), or
// from nowhere (nullptr). Tells the machine when keys may come from another thread.
// Throws SettingError naming PC_DISPLAY when the display cannot be had.
std::unique_ptr<Presenter> start_presenter(DisplayKind kind, Machine& machine, const Settings& settings);

}  // namespace vpc

// Presenters show the screen to the user and bring the user's keys to the keyboard; each
// runs on a thread of its own and never delays the processor.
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
// reachable, else terminal when standard output is a terminal, else none.
DisplayKind choose_display(const Settings& settings);

// Starts the presenter; for `none` the keyboard comes from PC_KEYS, or from the terminal
// when standard input is one. Throws SettingError when the display cannot be had.
std::unique_ptr<Presenter> start_presenter(DisplayKind kind, Machine& machine, const Settings& settings);

}  // namespace vpc

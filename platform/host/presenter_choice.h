// The one place that chooses among the presenters and starts the chosen one. The window,
// the terminal display and the browser view are modules (modules/entry.h), loaded only
// when chosen: a run without them maps none of their libraries.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "modules/module.h"
#include "presenters/presenter.h"
#include "settings.h"

namespace vpc {

struct WindowModule;

// The display PC_DISPLAY names, or when it is unset: window when a display server is
// reachable (DISPLAY or WAYLAND_DISPLAY names one that accepts a connection), else terminal
// when standard output is a terminal, else none.
DisplayKind choose_display(const Settings& settings);

// The modules a run has loaded. What they started must be gone before this is.
class Presenters {
 public:
  explicit Presenters(std::vector<std::string> module_folders) : folders_(std::move(module_folders)) {}

  // Starts the presenter; for `none` the keyboard comes from PC_KEYS, or from the terminal
  // when standard input is one (then a terminal reader without a picture is returned), or
  // from nowhere (nullptr). Tells the machine when keys may come from another thread.
  // Throws SettingError naming PC_DISPLAY when the display or its module cannot be had.
  std::unique_ptr<Presenter> start(DisplayKind kind, Machine& machine, const Settings& settings);

  // The browser view; throws SettingError naming PC_VIEW when it or its module cannot be had.
  std::unique_ptr<Presenter> start_view(Machine& machine, const ViewSpec& view);

  // True once a window has lost its display server: the process must then end without
  // the X libraries' exit-time handlers, which wait on the dead connection.
  bool display_server_lost() const;

 private:
  std::unique_ptr<Presenter> start_terminal(Machine& machine, bool show_picture, const char* what);

  std::vector<std::string> folders_;
  std::optional<Module> window_, terminal_, view_;
  const WindowModule* window_table_ = nullptr;
};

}  // namespace vpc

// What the program and the modules it loads agree on. Each module exports one function
// with C linkage, named below, that returns its table; the functions in a table may
// throw SettingError as the classes behind them do. A module is built with the program
// and uses the program's own machine (the program exports its symbols): it holds no copy
// of the machine's code or state.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "machine/front_panel.h"
#include "presenters/presenter.h"

namespace vpc {

// PC_DISPLAY=window.
struct WindowModule {
  std::unique_ptr<Presenter> (*start)(FrontPanel& panel);
  // True once a window has lost its display server (see window_presenter.h).
  bool (*display_server_lost)();
};

// PC_DISPLAY=terminal, and the keyboard reader of PC_DISPLAY=none. `reads_keys` tells
// whether keys come from the terminal.
struct TerminalModule {
  std::unique_ptr<Presenter> (*start)(FrontPanel& panel, bool show_picture, bool& reads_keys);
};

// PC_VIEW: the server, ended by destroying what start returns.
struct ViewModule {
  std::unique_ptr<Presenter> (*start)(FrontPanel& panel, const std::string& host, uint16_t port);
};

}  // namespace vpc

extern "C" {
const vpc::WindowModule* vpc_window_module();
const vpc::TerminalModule* vpc_terminal_module();
const vpc::ViewModule* vpc_view_module();
}

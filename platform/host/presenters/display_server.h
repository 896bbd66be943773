// Whether the host offers a display server for a window.
#pragma once

namespace vpc {

// True when DISPLAY or WAYLAND_DISPLAY names a server that accepts a connection.
bool display_server_reachable();

}  // namespace vpc

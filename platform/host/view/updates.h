// What the view sends a browser: a frame as the part that changed since the frame the
// browser has, and the line status, both as JSON.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/status_board.h"
#include "screen/screen.h"

namespace vpc {

// One update for a browser that shows `from` (nullptr: nothing yet), bringing it to `to`:
//   {"graphics":true|false,"palette":"B64","rects":[[x,y,w,h,"B64"],...]}
// "palette" (768 bytes: red, green, blue of each entry, widened to 8 bits) only when it
// changed, each rectangle's colour indices row by row. Empty when nothing changed.
// `changes`, when given, says where `to` may differ from `from` (Screen::snapshot's, for a
// copy brought up from one that was `from`).
std::string frame_update_json(const Frame* from, const Frame& to, const FrameChanges* changes = nullptr);

// The status as one JSON object: program, port, line, state, note (strings); bytes,
// bytes_per_second, overrun, parity, framing, breaks, batch_len, columns, columns_per_second
// and columns_the_line_gives (numbers, the last with two decimals); and text, the status in
// the words of the window and the terminal (status_line at 200 characters). Text that is not
// UTF-8 comes out with U+FFFD in place of the bytes that are not.
std::string status_json(const PortStatus& status);

std::string base64(const uint8_t* data, size_t size);

}  // namespace vpc

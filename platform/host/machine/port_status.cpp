// The texts made from the status of the opened port.
#include <errno.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "machine/status_board.h"

namespace vpc {

std::string status_title(const PortStatus& s) {
  std::string t = s.program;
  if (s.port.empty()) return t;
  t += " - " + s.port + " " + s.line + " - ";
  if (state_flows(s.state))
    t += std::to_string(s.bytes_per_second) + " B/s";
  else
    t += state_text(s.state);
  return t;
}

double columns_the_line_gives(const PortStatus& s) {
  return s.batch_len > 0 ? double(s.bytes_per_second) / double(s.batch_len + 1) : 0;
}

namespace {

// The first bytes of `text` that fit in `width`, not cutting a UTF-8 character.
std::string head_of(const std::string& text, size_t width) {
  if (text.size() <= width) return text;
  size_t n = width;
  while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// `text` in at most `width` bytes (width > 3): its start and its end around "...", the end
// the longer (a path's file name, a port's number). UTF-8 characters stay whole.
std::string middle_cut(const std::string& text, size_t width) {
  if (text.size() <= width) return text;
  const size_t keep = width - 3, front = keep / 3;
  std::string head = head_of(text, front);
  size_t from = text.size() - (keep - front);
  while (from < text.size() && (uint8_t(text[from]) & 0xC0) == 0x80) ++from;
  return head + "..." + text.substr(from);
}

std::string joined(const std::vector<std::string>& parts) {
  std::string t;
  for (const std::string& p : parts)
    if (!p.empty()) t += (t.empty() ? "" : " - ") + p;
  return t;
}

}  // namespace

std::string status_line(const PortStatus& s, size_t width) {
  if (s.port.empty()) return head_of(s.program, width);

  char buf[96];
  std::string rate = std::to_string(s.bytes_per_second) + " B/s";
  std::string state = state_flows(s.state) ? rate : state_text(s.state) + (s.bytes_per_second ? ", " + rate : "");
  std::snprintf(buf, sizeof buf, "%.1f of %.1f columns/s", double(s.columns_per_second), columns_the_line_gives(s));
  std::string columns = s.bytes_per_second && s.batch_len > 0 ? buf : "";
  std::snprintf(buf, sizeof buf, "%u/%.0f col/s", s.columns_per_second, columns_the_line_gives(s));
  std::string columns_short = s.bytes_per_second && s.batch_len > 0 ? buf : "";
  std::string errors;
  const std::pair<const char*, uint32_t> kinds[] = {
      {"overrun", s.overrun}, {"parity", s.parity}, {"framing", s.framing}, {"break", s.breaks}};
  uint64_t total = 0;
  for (auto& [name, n] : kinds) {
    if (!n) continue;
    errors += (errors.empty() ? "line errors: " : ", ") + std::to_string(n) + " " + name;
    total += n;
  }
  const std::string errors_short = total ? std::to_string(total) + " errors" : "no errors";
  if (errors.empty()) errors = "no line errors";
  const std::string where = s.port + " " + s.line;
  // From the fullest to the shortest, the lowest priority giving way first: the program's
  // name, then the errors by kind (to their sum), the columns (to whole numbers), the sum
  // of errors, the columns, at last the line; the first that fits is taken.
  const std::vector<std::vector<std::string>> tries = {
      {where, state, columns, errors, s.program},
      {where, state, columns, errors},
      {where, state, columns, errors_short},
      {where, state, columns_short, errors_short},
      {where, state, columns_short},
      {where, state},
  };
  for (const auto& parts : tries)
    if (std::string t = joined(parts); t.size() <= width) return t;
  // The line cut in its middle to the room left beside the port and the state, while that
  // keeps enough of it to tell it by; else the port and the state alone, cut with "..."
  // (a cut number is not taken for a smaller one).
  constexpr size_t kShortestLine = 10;
  const size_t fixed = s.port.size() + 1 + 3 + state.size();
  if (width >= fixed + kShortestLine && !s.line.empty())
    return joined({s.port + " " + middle_cut(s.line, width - fixed), state});
  const std::string t = joined({s.port, state});
  if (t.size() <= width || width <= 3) return head_of(t, width);
  return head_of(t, width - 3) + "...";
}

std::string status_summary(const PortStatus& s) {
  if (s.port.empty() || s.chosen_empty) return "";
  char text[512];
  std::snprintf(text, sizeof text,
                "%s: %s %s: %llu bytes received, line errors: %u overrun, %u parity, %u framing, %u break; "
                "open %.1f s",
                s.program.c_str(), s.port.c_str(), s.line.c_str(), static_cast<unsigned long long>(s.bytes), s.overrun,
                s.parity, s.framing, s.breaks, double(s.open_ns) / double(kSecond));
  return text;
}

}  // namespace vpc

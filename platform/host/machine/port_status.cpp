// The user's status of the opened port: the machine's side of the status board, and the
// texts made from it.
#include <errno.h>

#include <cstdio>

#include "machine/machine.h"

namespace vpc {

namespace {
constexpr Nanos kStatusInterval = kSecond / 4;
}  // namespace

void Machine::publish_status() {
  StatusWatch& w = status_watch_;
  Nanos now = clock_.now();
  w.due = now + kStatusInterval;
  if (w.opened < 0) {
    for (size_t i = 0; i < ports_.size() && w.opened < 0; ++i)
      if (ports_[i].uart->programmed()) w.opened = int(i);
    if (w.opened < 0) return;
    w.opened_at = now;
    if (!ports_[size_t(w.opened)].empty_note.empty()) note(ports_[size_t(w.opened)].empty_note);
  }
  Port& p = ports_[size_t(w.opened)];
  const Uart16550::RxCounts& c = p.uart->rx_counts();
  w.samples.emplace_back(now, c.chars);
  while (w.samples.size() > 2 && w.samples[1].first <= now - kSecond) w.samples.pop_front();
  Nanos span = now - w.samples.front().first;

  PortStatus s = w.shown;
  s.port = "COM" + std::to_string(w.opened + 1);
  s.line = p.line->describe();
  s.state = p.line->state();
  s.chosen_empty = s.line == "none" && p.empty_note.empty();
  s.bytes = c.chars;
  s.bytes_per_second = span > 0 ? uint32_t((c.chars - w.samples.front().second) * uint64_t(kSecond) / uint64_t(span)) : 0;
  s.overrun = c.overrun;
  s.parity = c.parity;
  s.framing = c.framing;
  s.breaks = c.breaks;
  s.open_ns = now - w.opened_at;
  s.generation = w.shown.generation;
  if (s == w.shown) return;
  w.shown = s;
  status_.edit([&](PortStatus& board) {
    std::string note = board.note;
    uint64_t generation = board.generation;
    board = s;
    board.note = note;
    board.generation = generation;
  });
}

void Machine::note(const std::string& text) {
  status_.edit([&](PortStatus& board) { board.note = text; });
  if (note_output_)
    note_output_(text);
  else
    std::fprintf(stderr, "%s\n", text.c_str());
}

std::string status_title(const PortStatus& s) {
  std::string t = s.program;
  if (s.port.empty()) return t;
  t += " - " + s.port + " " + s.line + " - ";
  if (s.state == "connected" || s.state == "sending" || s.state == "replaying" || s.state == "open")
    t += std::to_string(s.bytes_per_second) + " B/s";
  else
    t += s.state;
  return t;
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

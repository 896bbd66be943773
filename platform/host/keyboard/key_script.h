// PC_KEYS: a scripted keyboard. Steps run in order, each once:
//   idle          wait until every line has ended and no byte arrived for 300 ms
//   wait:MS       wait MS milliseconds
//   a key         one printable character, space, enter, esc, f1, up
//   ctrl-c, ctrl-break
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "keyboard/keyboard.h"

namespace vpc {

struct KeyStep {
  enum Kind : uint8_t { idle, wait, key, extended, interrupt } kind;
  uint32_t value = 0;  // milliseconds, key code or scan code
  bool operator==(const KeyStep&) const = default;
};

// Parses the setting's value; on error returns nullopt and says why in `error`.
std::optional<std::vector<KeyStep>> parse_key_script(const std::string& text, std::string& error);

// What the machine tells the script about its lines.
struct LineActivity {
  bool all_ended = false;  // every line is a finite source with nothing more to send
  Nanos last_rx = -1;      // completion time of the last character any UART received
};

class KeyScript {
 public:
  explicit KeyScript(std::vector<KeyStep> steps) : steps_(std::move(steps)) {}

  // Runs every step that is due at `now`, pushing keys. Returns when the next step falls
  // due (kNever when it waits on something without a known time, or when done).
  Nanos poll(Nanos now, const LineActivity& lines, Keyboard& keyboard);

  bool done() const { return next_ >= steps_.size(); }

 private:
  std::vector<KeyStep> steps_;
  size_t next_ = 0;
  Nanos step_started_ = -1;  // when the current wait step began
};

}  // namespace vpc

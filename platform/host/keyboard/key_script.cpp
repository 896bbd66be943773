/*
 * Parses a comma-separated key script into steps and plays them into the keyboard as time passes.
 * parse_key_script checks the whole text before it hands out a step; KeyScript::poll then works
 * through the steps and returns the time at which it wants to be called again. A step that is not
 * due stays the current one, so later steps cannot overtake it.
 */
#include "keyboard/key_script.h"

#include "base/setting_error.h"
#include <cstdlib>

namespace vpc {

namespace {
constexpr Nanos kIdleQuiet = 300 * kMilli;

std::optional<KeyStep> parse_step(const std::string& s) {
  if (s == "idle") return KeyStep{KeyStep::idle};
  if (s.rfind("wait:", 0) == 0) {
    std::string n = s.substr(5);
    // At most nine digits keep the value within uint32_t; signs and blanks are refused too.
    if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return KeyStep{KeyStep::wait, uint32_t(std::strtoul(n.c_str(), nullptr, 10))};
  }
  if (s == "space") return KeyStep{KeyStep::key, 0x20};
  if (s == "enter") return KeyStep{KeyStep::key, 0x0D};
  if (s == "esc") return KeyStep{KeyStep::key, 0x1B};
  if (s == "f1") return KeyStep{KeyStep::extended, 0x3B};
  if (s == "up") return KeyStep{KeyStep::extended, 0x48};
  if (s == "ctrl-c" || s == "ctrl-break") return KeyStep{KeyStep::interrupt};
  if (s.size() == 1 && s[0] > 0x20 && s[0] < 0x7F) return KeyStep{KeyStep::key, uint8_t(s[0])};
  return std::nullopt;
}
}  // namespace

std::optional<std::vector<KeyStep>> parse_key_script(const std::string& text, std::string& error) {
  std::vector<KeyStep> steps;
  size_t start = 0;
  // The <= lets the empty item after a final comma, or an empty text, be seen and refused.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string item = text.substr(start, comma - start);
    auto step = parse_step(item);
    if (!step) {
      error = item.empty() ? "an empty step" : "unknown step " + quoted(item);
      return std::nullopt;
    }
    steps.push_back(*step);
    start = comma + 1;
  }
  return steps;
}

Nanos KeyScript::poll(Nanos now, const LineActivity& lines, Keyboard& keyboard) {
  while (next_ < steps_.size()) {
    const KeyStep& s = steps_[next_];
    switch (s.kind) {
      case KeyStep::idle: {
        if (!lines.all_ended) return kNever;  // the line's own progress wakes the machine
        // Quiet is measured from the last character received; when none ever came, from time 0, so
        // the step falls due at 300 ms.
        Nanos due = (lines.last_rx < 0 ? 0 : lines.last_rx) + kIdleQuiet;
        if (now < due) return due;
        break;
      }
      case KeyStep::wait: {
        // The wait starts at the first poll that reaches this step, and later polls keep that
        // start.
        if (step_started_ < 0) step_started_ = now;
        Nanos due = step_started_ + Nanos(s.value) * kMilli;
        if (now < due) return due;
        break;
      }
      case KeyStep::key:
        keyboard.push_key(uint8_t(s.value));
        break;
      case KeyStep::extended:
        keyboard.push_extended(uint8_t(s.value));
        break;
      case KeyStep::interrupt:
        keyboard.push_interrupt_key();
        break;
    }
    ++next_;
    step_started_ = -1;
    // A key step ends this poll: the program sees one thing at a time.
    if (s.kind != KeyStep::idle && s.kind != KeyStep::wait) return now;
  }
  return kNever;
}

}  // namespace vpc

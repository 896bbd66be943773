// The virtual PC's settings, read from the environment before the program starts. The
// program itself reads no environment variable: only the machine around it does.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/setting_error.h"
#include "history/capture.h"
#include "keyboard/key_script.h"

namespace vpc {

// What PC_COMn names.
struct LineSpec {
  enum Kind : uint8_t { none, sim, tty, tcp, listen, pty, file, rfc2217, unix_socket } kind = none;
  std::string path;  // tty, pty, file, unix_socket
  std::string host;  // tcp, listen, rfc2217 (empty: loopback)
  uint16_t port = 0; // tcp, listen, rfc2217
  std::vector<std::pair<std::string, std::string>> options;  // sim: opt=val in order
  bool is_default = false;  // not set: the host port /dev/ttySn where it opens, else none
  std::string setting;      // "PC_COM1" ...
  std::string text;         // the value as set
};

enum class DisplayKind : uint8_t { window, terminal, none };

// What PC_VIEW names: an HTTP server for browsers on HOST (empty: loopback) at PORT (0: any
// free port, told on standard error).
struct ViewSpec {
  std::string host;
  uint16_t port = 0;
};

struct Settings {
  std::array<LineSpec, 4> com;
  std::optional<DisplayKind> display;  // unset: chosen from what the host offers
  std::string screenshot;
  std::optional<std::vector<KeyStep>> keys;
  bool virtual_clock = false;
  Nanos clock_step = Clock::kDefaultStep;
  // PC_WAKE_WINDOW: how long an idle sleep may overrun its deadline; unset, the run's own
  // (kWatchedWakeWindow while something shows the screen, else kUnwatchedWakeWindow).
  std::optional<Nanos> wake_window;
  std::string record;
  CapturePlan record_plan;            // PC_RECORD_ROTATE (its pattern is `record`)
  std::optional<Nanos> wall_start;    // PC_CLOCK=virtual@TIME: the run's wall-clock start
  double speed = 1;                   // PC_SPEED: machine time over the host's, real clock
  std::optional<LineSpec> tap;  // PC_TAP: where the tap listens (listen: or unix:)
  std::string latency;     // PC_LATENCY: where a benchmark wants the latency samples
  bool idle_sleep = true;  // PC_IDLE=spin turns the keyboard poll's sleep off (benchmarks)
  std::optional<ViewSpec> view;

  Clock make_clock() const { return virtual_clock ? Clock::virtual_time(clock_step) : Clock::real(Clock::kDefaultStep, speed); }
  // The wall-clock time (ns since 1970 UTC) the run starts at: the host's, or PC_CLOCK's.
  Nanos wall_clock_at_start() const;
};

using Environment = std::function<const char*(const char*)>;

// Parses every PC_* setting; throws SettingError for the first bad one. `names`: every
// variable of the environment (a PC_ name that is no setting is refused, naming the nearest).
Settings parse_settings(const Environment& env, const std::vector<std::string>& names = {});

// The names of the process's environment.
std::vector<std::string> environment_names();

// The settings there are, and the nearest to a name that is none (for its message).
const std::vector<std::string>& setting_names();
std::string nearest_setting(const std::string& name);

// One PC_COMn value (exposed for tests).
LineSpec parse_line_spec(const std::string& setting, const std::string& value);

}  // namespace vpc

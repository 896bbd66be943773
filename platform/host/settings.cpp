#include "settings.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "base/setting_error.h"
#include "history/time_text.h"

namespace vpc {

namespace {

bool parse_port_number(const std::string& s, uint16_t& port) {
  if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long v = std::strtoul(s.c_str(), nullptr, 10);
  if (v == 0 || v > 65535) return false;
  port = uint16_t(v);
  return true;
}

[[noreturn]] void fail(const std::string& setting, const std::string& message) {
  throw SettingError{setting, message};
}

}  // namespace

LineSpec parse_line_spec(const std::string& setting, const std::string& given) {
  // The kind of line in any letter case, as the command line's port names are: SIM, Tty:...
  std::string value = given;
  size_t kind_end = std::min(value.find(':'), value.size());
  if (value.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") >= kind_end)
    for (size_t i = 0; i < kind_end; ++i) value[i] = char(std::tolower(static_cast<unsigned char>(value[i])));
  LineSpec wanted;
  wanted.setting = setting;
  wanted.text = given;
  auto rest_after = [&](const char* prefix) { return value.substr(std::string(prefix).size()); };
  auto starts = [&](const char* prefix) { return value.rfind(prefix, 0) == 0; };

  if (value == "none") {
    wanted.kind = LineSpec::none;
  } else if (value == "sim" || starts("sim:")) {
    wanted.kind = LineSpec::sim;
    std::string opts = value == "sim" ? "" : rest_after("sim:");
    size_t start = 0;
    while (!opts.empty() && start <= opts.size()) {
      size_t comma = opts.find(',', start);
      if (comma == std::string::npos) comma = opts.size();
      std::string item = opts.substr(start, comma - start);
      size_t eq = item.find('=');
      if (eq == std::string::npos || eq == 0)
        fail(setting, quoted(item) + " is no option of sim: write opt=val, as in sim:seed=7,batches=100");
      wanted.options.emplace_back(item.substr(0, eq), item.substr(eq + 1));
      start = comma + 1;
    }
  } else if (starts("tty:") || starts("/")) {
    wanted.kind = LineSpec::tty;
    wanted.path = starts("tty:") ? rest_after("tty:") : value;
    if (wanted.path.empty()) fail(setting, "tty: needs the path of a serial port, as in tty:/dev/ttyUSB0");
  } else if (starts("tcp:") || starts("rfc2217:")) {
    wanted.kind = starts("tcp:") ? LineSpec::tcp : LineSpec::rfc2217;
    std::string kind = wanted.kind == LineSpec::tcp ? "tcp:" : "rfc2217:";
    std::string hp = rest_after(kind.c_str());
    size_t colon = hp.rfind(':');
    if (colon == std::string::npos || colon == 0)
      fail(setting, kind + " needs a host and a port, as in " + kind + "127.0.0.1:5000");
    wanted.host = hp.substr(0, colon);
    if (!parse_port_number(hp.substr(colon + 1), wanted.port))
      fail(setting, quoted(hp.substr(colon + 1)) + " is no TCP port (1 to 65535)");
  } else if (starts("listen:")) {
    wanted.kind = LineSpec::listen;
    std::string hp = rest_after("listen:");
    size_t colon = hp.rfind(':');
    std::string port = colon == std::string::npos ? hp : hp.substr(colon + 1);
    if (colon != std::string::npos) wanted.host = hp.substr(0, colon);
    if (!parse_port_number(port, wanted.port)) fail(setting, quoted(port) + " is no TCP port (1 to 65535)");
  } else if (starts("pty:")) {
    wanted.kind = LineSpec::pty;
    wanted.path = rest_after("pty:");
    if (wanted.path.empty()) fail(setting, "pty: needs the path of the link to make, as in pty:/tmp/orvane-com1");
  } else if (starts("unix:")) {
    wanted.kind = LineSpec::unix_socket;
    wanted.path = rest_after("unix:");
    if (wanted.path.empty()) fail(setting, "unix: needs the path of a Unix socket, as in unix:/tmp/vm-com1.sock");
  } else if (starts("file:")) {
    wanted.kind = LineSpec::file;
    wanted.path = rest_after("file:");
    // file:PATH,from=WHEN: where in a recording the replay begins.
    if (size_t at = wanted.path.rfind(",from="); at != std::string::npos) {
      std::string when = wanted.path.substr(at + 6);
      wanted.path.resize(at);
      if (when.empty()) fail(setting, "from= needs a time: " + std::string(kWhenHelp));
      wanted.options.emplace_back("from", when);
    }
    if (wanted.path.empty()) fail(setting, "file: needs the path of a file to replay");
  } else {
    fail(setting, "unknown line " + quoted(value) +
                      ": use sim, tty:PATH, tcp:HOST:PORT, listen:[HOST:]PORT, rfc2217:HOST:PORT, unix:PATH, "
                      "pty:LINK, file:PATH or none");
  }
  return wanted;
}

const std::vector<std::string>& setting_names() {
  static const std::vector<std::string> names = {
      "PC_COM1",   "PC_COM2",     "PC_COM3",  "PC_COM4",        "PC_DISPLAY", "PC_SCREENSHOT", "PC_KEYS",
      "PC_CLOCK",  "PC_SPEED",    "PC_WAKE_WINDOW", "PC_RECORD", "PC_RECORD_ROTATE", "PC_TAP", "PC_VIEW",
      "PC_IDLE",   "PC_LATENCY"};
  return names;
}

std::string nearest_setting(const std::string& name) {
  // The fewest letters added, dropped or changed (Levenshtein).
  auto distance = [](const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= b.size(); ++j) {
        size_t up = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
        diagonal = up;
      }
    }
    return row[b.size()];
  };
  std::string best;
  size_t best_distance = ~size_t(0);
  for (const std::string& s : setting_names())
    if (size_t d = distance(name, s); d < best_distance) {
      best = s;
      best_distance = d;
    }
  return best;
}

std::vector<std::string> environment_names() {
  std::vector<std::string> names;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    names.push_back(entry.substr(0, entry.find('=')));
  }
  return names;
}

Settings parse_settings(const Environment& env, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (name.rfind("PC_", 0) != 0) continue;
    const auto& known = setting_names();
    if (std::find(known.begin(), known.end(), name) == known.end())
      fail(name, "no such setting (" + nearest_setting(name) + "?)");
  }
  Settings s;
  for (int n = 0; n < 4; ++n) {
    std::string name = "PC_COM" + std::to_string(n + 1);
    const char* v = env(name.c_str());
    if (v) {
      s.com[size_t(n)] = parse_line_spec(name, v);
    } else {
      LineSpec d;
      d.kind = LineSpec::tty;
      d.path = "/dev/ttyS" + std::to_string(n);
      d.is_default = true;
      d.setting = name;
      d.text = "tty:" + d.path;
      s.com[size_t(n)] = d;
    }
  }

  if (const char* v = env("PC_DISPLAY")) {
    std::string d = v;
    if (d == "window")
      s.display = DisplayKind::window;
    else if (d == "terminal")
      s.display = DisplayKind::terminal;
    else if (d == "none")
      s.display = DisplayKind::none;
    else
      fail("PC_DISPLAY", "unknown display " + quoted(d) + ": use window, terminal or none");
  }

  if (const char* v = env("PC_SCREENSHOT")) {
    s.screenshot = v;
    if (s.screenshot.empty()) fail("PC_SCREENSHOT", "needs the path of the PNG file to write");
  }

  if (const char* v = env("PC_KEYS")) {
    std::string error;
    s.keys = parse_key_script(v, error);
    if (!s.keys) fail("PC_KEYS", error + ": steps are idle, wait:MS, a character, space, enter, esc, f1, up, "
                                         "ctrl-c, ctrl-break, separated by commas");
  }

  if (const char* v = env("PC_CLOCK")) {
    std::string c = v;
    if (c == "real") {
      s.virtual_clock = false;
    } else if (c == "virtual" || c.rfind("virtual:", 0) == 0 || c.rfind("virtual@", 0) == 0) {
      s.virtual_clock = true;
      // virtual[:NS]@TIME: the wall-clock time the run starts at, for repeatable recordings.
      if (size_t at = c.find('@'); at != std::string::npos) {
        std::string when = c.substr(at + 1);
        auto t = parse_when(when, 0);
        if (when.empty() || when[0] == '+' || !t)
          fail("PC_CLOCK", quoted(when) + " is no wall-clock time: give one in UTC, as in virtual@2026-12-25T00:00:00Z");
        s.wall_start = *t;
        c.resize(at);
      }
      if (c != "virtual") {
        std::string n = c.substr(8);
        // At most a second a platform call: slow enough for any slow processor, and machine
        // time (64-bit ns) cannot run out within any run.
        if (n.empty() || n.size() > 10 || n.find_first_not_of("0123456789") != std::string::npos ||
            std::strtoll(n.c_str(), nullptr, 10) == 0 || std::strtoll(n.c_str(), nullptr, 10) > kSecond)
          fail("PC_CLOCK", quoted(n) + " is no step: virtual:NS takes a whole number of nanoseconds from 1 to 1000000000");
        s.clock_step = std::strtoll(n.c_str(), nullptr, 10);
      }
    } else {
      fail("PC_CLOCK", "unknown clock " + quoted(c) + ": use real or virtual[:NS][@TIME]");
    }
  }

  if (const char* v = env("PC_WAKE_WINDOW")) {
    std::string w = v;
    if (w.empty() || w.size() > 4 || w.find_first_not_of("0123456789") != std::string::npos ||
        std::strtol(w.c_str(), nullptr, 10) > 1000)
      fail("PC_WAKE_WINDOW", quoted(w) + " is no window: a whole number of milliseconds from 0 to 1000");
    s.wake_window = std::strtol(w.c_str(), nullptr, 10) * kMilli;
  }

  if (const char* v = env("PC_LATENCY")) {
    s.latency = v;
    if (s.latency.empty()) fail("PC_LATENCY", "needs the path of the file for the samples");
  }

  if (const char* v = env("PC_IDLE")) {
    std::string i = v;
    if (i == "sleep")
      s.idle_sleep = true;
    else if (i == "spin")
      s.idle_sleep = false;
    else
      fail("PC_IDLE", "unknown value " + quoted(i) + ": use sleep or spin");
  }

  if (const char* v = env("PC_RECORD")) {
    s.record = v;
    if (s.record.empty()) fail("PC_RECORD", "needs the path of the recording to write");
  }
  if (const char* v = env("PC_RECORD_ROTATE")) {
    if (s.record.empty()) fail("PC_RECORD_ROTATE", "rotates a capture: set PC_RECORD too");
    s.record_plan.pattern = s.record;
    std::string error;
    parse_rotation(v, s.record_plan, error);
    if (!error.empty()) fail("PC_RECORD_ROTATE", error);
  }
  if (!s.record.empty()) {
    std::string error;
    check_pattern(s.record, error);
    if (!error.empty()) fail("PC_RECORD", error);
  }
  if (const char* v = env("PC_SPEED")) {
    std::string text = v;
    char* end = nullptr;
    double x = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !(x >= 0.01 && x <= 1000))
      fail("PC_SPEED", quoted(text) + " is no speed: a number from 0.01 to 1000 (2 runs twice as fast as the host's clock)");
    if (s.virtual_clock) fail("PC_SPEED", "the virtual clock runs as fast as the host allows already; PC_SPEED is for PC_CLOCK=real");
    s.speed = x;
  }

  if (const char* v = env("PC_TAP")) {
    std::string t = v;
    if (t.rfind("listen:", 0) != 0 && t.rfind("unix:", 0) != 0)
      fail("PC_TAP", quoted(t) + " is no tap: use listen:[HOST:]PORT or unix:PATH");
    s.tap = parse_line_spec("PC_TAP", t);
  }

  if (const char* v = env("PC_VIEW")) {
    std::string hp = v;
    if (hp.rfind("http:", 0) != 0) fail("PC_VIEW", "unknown view " + quoted(hp) + ": use http:[HOST:]PORT, as in http:8080");
    hp = hp.substr(5);
    size_t colon = hp.rfind(':');
    std::string port = colon == std::string::npos ? hp : hp.substr(colon + 1);
    ViewSpec view;
    if (colon != std::string::npos) view.host = hp.substr(0, colon);
    if (view.host.size() > 1 && view.host.front() == '[' && view.host.back() == ']')
      view.host = view.host.substr(1, view.host.size() - 2);
    if (colon != std::string::npos && view.host.empty()) fail("PC_VIEW", "an empty host: leave it out for loopback");
    if (port != "0" && !parse_port_number(port, view.port))
      fail("PC_VIEW", quoted(port) + " is no TCP port (1 to 65535, or 0 for any free one)");
    s.view = view;
  }
  return s;
}

Nanos Settings::wall_clock_at_start() const {
  if (wall_start) return *wall_start;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Nanos(ts.tv_sec) * kSecond + ts.tv_nsec;
}

}  // namespace vpc

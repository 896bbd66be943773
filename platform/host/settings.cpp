/*
 * Turns the PC_ environment variables into one Settings value, or throws a SettingError that names
 * the first bad one. parse_settings first refuses unknown PC_ names, then walks a table whose rows
 * pair a name with a reader and, for some, a step for when it is unset. The readers fill the same
 * Settings in table order, and some depend on what earlier rows stored, so the order of the rows
 * is part of the logic. Line descriptions, for the COM ports and for the tap, share one parser.
 */
#include "settings.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "base/net_address.h"
#include "base/setting_error.h"
#include "history/time_text.h"

namespace vpc {

namespace {

[[noreturn]] void fail(const std::string& setting, const std::string& message) {
  throw SettingError{setting, message};
}

uint16_t tcp_port(const std::string& setting, const std::string& text) {
  uint16_t port = 0;
  if (!parse_port_number(text, port)) fail(setting, quoted(text) + " is no TCP port (1 to 65535)");
  return port;
}

}  // namespace

// Only `value` has its kind lowered; `text` keeps what the user wrote. Each branch settles one
// kind and refuses a missing part, but nothing is opened or connected here.
LineSpec parse_line_spec(const std::string& setting, const std::string& given) {
  // The kind of line in any letter case, as the command line's port names are: SIM, Tty:...
  std::string value = given;
  // Without a colon find gives npos, so the minimum makes the whole text the kind.
  size_t kind_end = std::min(value.find(':'), value.size());
  // Lowers the kind only when it is all letters and digits, so a bare path such as /dev/ttyS0
  // keeps its case, while Tty:/dev/ttyS0 becomes tty:/dev/ttyS0.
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
    // `start` may equal the size, so that a trailing comma is seen as an empty item and refused:
    // in seed=7, the comma is at 6 and start becomes 7, the size. After a last item without a
    // comma, start is size + 1 and the loop ends.
    while (!opts.empty() && start <= opts.size()) {
      size_t comma = opts.find(',', start);
      if (comma == std::string::npos) comma = opts.size();
      std::string item = opts.substr(start, comma - start);
      size_t eq = item.find('=');
      if (eq == std::string::npos || eq == 0)
        fail(setting, quoted(item) + " is no option of sim: write opt=val, as in sim:seed=7,batches=100");
      // Splits at the first =, so the value may be empty or hold further = signs. Names are not
      // checked here, and a repeated one is kept in order.
      wanted.options.emplace_back(item.substr(0, eq), item.substr(eq + 1));
      start = comma + 1;
    }
  } else if (starts("tty:") || starts("/")) {
    wanted.kind = LineSpec::tty;
    // A bare absolute path counts as a serial port and is kept whole; only the tty: form has a
    // prefix to drop.
    wanted.path = starts("tty:") ? rest_after("tty:") : value;
    if (wanted.path.empty()) fail(setting, "tty: needs the path of a serial port, as in tty:/dev/ttyUSB0");
  } else if (starts("tcp:") || starts("rfc2217:")) {
    wanted.kind = starts("tcp:") ? LineSpec::tcp : LineSpec::rfc2217;
    std::string kind = wanted.kind == LineSpec::tcp ? "tcp:" : "rfc2217:";
    HostPort hp = split_host_port(rest_after(kind.c_str()));
    if (!hp.host || hp.host->empty())
      fail(setting, kind + " needs a host and a port, as in " + kind + "127.0.0.1:5000");
    wanted.host = *hp.host;
    wanted.port = tcp_port(setting, hp.port);
  } else if (starts("listen:")) {
    wanted.kind = LineSpec::listen;
    HostPort hp = split_host_port(rest_after("listen:"));
    // Unlike tcp and rfc2217, the host may be left out here, which is stored as an empty string.
    wanted.host = hp.host.value_or("");
    wanted.port = tcp_port(setting, hp.port);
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
      // The last ,from= counts, so a path may contain that text earlier; 6 is its length. The time
      // is stored as text, not parsed here.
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

namespace {

// The readers of the settings' values, one a setting (or a kind of setting), each given the
// setting's name and its value; each throws SettingError naming the setting for a bad one.

void read_line(Settings& s, const std::string& name, const std::string& value) {
  // The last digit of the name picks the slot: PC_COM3 gives '3' - '1' = 2. A row using this
  // reader needs a name that ends in such a digit.
  s.com[size_t(name.back() - '1')] = parse_line_spec(name, value);
}

// An unset PC_COMn: the host's port /dev/ttyS(n-1), where it opens (else none, line_factory.cpp).
void default_line(Settings& s, const std::string& name) {
  size_t n = size_t(name.back() - '1');
  LineSpec d;
  d.kind = LineSpec::tty;
  d.path = "/dev/ttyS" + std::to_string(n);
  d.is_default = true;
  d.setting = name;
  d.text = "tty:" + d.path;
  s.com[n] = d;
}

void read_display(Settings& s, const std::string& name, const std::string& d) {
  if (d == "window")
    s.display = DisplayKind::window;
  else if (d == "terminal")
    s.display = DisplayKind::terminal;
  else if (d == "none")
    s.display = DisplayKind::none;
  else
    fail(name, "unknown display " + quoted(d) + ": use window, terminal or none");
}

void read_screenshot(Settings& s, const std::string& name, const std::string& path) {
  s.screenshot = path;
  if (s.screenshot.empty()) fail(name, "needs the path of the PNG file to write");
}

void read_keys(Settings& s, const std::string& name, const std::string& script) {
  std::string error;
  // The result tests false for a bad script, and `error` then holds the reason that opens the
  // message.
  s.keys = parse_key_script(script, error);
  if (!s.keys) fail(name, error + ": steps are idle, wait:MS, a character, space, enter, esc, f1, up, "
                                  "ctrl-c, ctrl-break, separated by commas");
}

void read_clock(Settings& s, const std::string& name, const std::string& value) {
  std::string c = value;
  if (c == "real") {
    s.virtual_clock = false;
  } else if (c == "virtual" || c.rfind("virtual:", 0) == 0 || c.rfind("virtual@", 0) == 0) {
    s.virtual_clock = true;
    // virtual[:NS]@TIME: the wall-clock time the run starts at, for repeatable recordings.
    if (size_t at = c.find('@'); at != std::string::npos) {
      // The time is taken off first, so that what remains is virtual or virtual:NS and the step
      // below is parsed without it. A leading + is refused, since a wall-clock time is wanted
      // here.
      std::string when = c.substr(at + 1);
      auto t = parse_when(when, 0);
      if (when.empty() || when[0] == '+' || !t)
        fail(name, quoted(when) + " is no wall-clock time: give one in UTC, as in virtual@2026-12-25T00:00:00Z");
      s.wall_start = *t;
      c.resize(at);
    }
    if (c != "virtual") {
      // 8 is the length of virtual: with its colon; nothing after it leaves n empty, which is
      // refused.
      std::string n = c.substr(8);
      // At most a second a platform call: slow enough for any slow processor, and machine
      // time (64-bit ns) cannot run out within any run.
      if (n.empty() || n.size() > 10 || n.find_first_not_of("0123456789") != std::string::npos ||
          std::strtoll(n.c_str(), nullptr, 10) == 0 || std::strtoll(n.c_str(), nullptr, 10) > kSecond)
        fail(name, quoted(n) + " is no step: virtual:NS takes a whole number of nanoseconds from 1 to 1000000000");
      // Cannot overflow: the test above let through at most ten digits, and no more than kSecond.
      s.clock_step = std::strtoll(n.c_str(), nullptr, 10);
    }
  } else {
    fail(name, "unknown clock " + quoted(c) + ": use real or virtual[:NS][@TIME]");
  }
}

// After PC_CLOCK, whose virtual clock it cannot speed up.
void read_speed(Settings& s, const std::string& name, const std::string& text) {
  char* end = nullptr;
  // `end` must reach the end of the text, which refuses 2x. The range test is written as a
  // negation so that nan, for which both comparisons are false, is refused too.
  double x = std::strtod(text.c_str(), &end);
  if (text.empty() || *end || !(x >= 0.01 && x <= 1000))
    fail(name, quoted(text) + " is no speed: a number from 0.01 to 1000 (2 runs twice as fast as the host's clock)");
  if (s.virtual_clock) fail(name, "the virtual clock runs as fast as the host allows already; PC_SPEED is for PC_CLOCK=real");
  s.speed = x;
}

void read_wake_window(Settings& s, const std::string& name, const std::string& w) {
  if (w.empty() || w.size() > 4 || w.find_first_not_of("0123456789") != std::string::npos ||
      std::strtol(w.c_str(), nullptr, 10) > 1000)
    fail(name, quoted(w) + " is no window: a whole number of milliseconds from 0 to 1000");
  // At most four digits got here, so strtol cannot overflow, and 0 is a valid window. The
  // milliseconds are stored in units of kMilli.
  s.wake_window = std::strtol(w.c_str(), nullptr, 10) * kMilli;
}

void read_record(Settings& s, const std::string& name, const std::string& path) {
  s.record = path;
  if (s.record.empty()) fail(name, "needs the path of the recording to write");
}

// PC_RECORD's pattern, checked once its rotation (which may refuse it first) is known.
void check_record_pattern(Settings& s, const std::string&) {
  // Empty means that PC_RECORD was not set, as read_record refuses an empty path.
  if (s.record.empty()) return;
  std::string error;
  check_pattern(s.record, error);
  // Names PC_RECORD outright, because this runs from the row of PC_RECORD_ROTATE, whose name would
  // mislead the user.
  if (!error.empty()) fail("PC_RECORD", error);
}

// After PC_RECORD, whose capture it cuts into pieces.
void read_record_rotate(Settings& s, const std::string& name, const std::string& rotation) {
  if (s.record.empty()) fail(name, "rotates a capture: set PC_RECORD too");
  s.record_plan.pattern = s.record;
  std::string error;
  parse_rotation(rotation, s.record_plan, error);
  if (!error.empty()) fail(name, error);
  // The row's unset step makes this same check when there is no rotation, so the pattern is
  // checked on either path.
  check_record_pattern(s, name);
}

void read_tap(Settings& s, const std::string& name, const std::string& t) {
  if (t.rfind("listen:", 0) != 0 && t.rfind("unix:", 0) != 0)
    fail(name, quoted(t) + " is no tap: use listen:[HOST:]PORT or unix:PATH");
  // The prefix test above is exact, so LISTEN:5000 is refused as a tap though parse_line_spec
  // would take it for a COM port.
  s.tap = parse_line_spec(name, t);
}

void read_view(Settings& s, const std::string& name, const std::string& value) {
  if (value.rfind("http:", 0) != 0) fail(name, "unknown view " + quoted(value) + ": use http:[HOST:]PORT, as in http:8080");
  HostPort hp = split_host_port(value.substr(5));
  ViewSpec view;
  // The host is optional: none becomes an empty string, while one that is given but empty, or just
  // [], is refused below.
  view.host = unbracketed(hp.host.value_or(""));
  if (hp.host && (hp.host->empty() || *hp.host == "[]")) fail(name, "an empty host: leave it out for loopback");
  // Port 0 goes around the parser, so view.port then keeps the value a new ViewSpec has.
  if (hp.port != "0" && !parse_port_number(hp.port, view.port))
    fail(name, quoted(hp.port) + " is no TCP port (1 to 65535, or 0 for any free one)");
  s.view = view;
}

void read_idle(Settings& s, const std::string& name, const std::string& i) {
  if (i == "sleep")
    s.idle_sleep = true;
  else if (i == "spin")
    s.idle_sleep = false;
  else
    fail(name, "unknown value " + quoted(i) + ": use sleep or spin");
}

void read_latency(Settings& s, const std::string& name, const std::string& path) {
  s.latency = path;
  if (s.latency.empty()) fail(name, "needs the path of the file for the samples");
}

// A setting: its name, the reader of its value, and what an unset one does (nullptr: the
// default is Settings' own).
struct SettingRow {
  const char* name;
  // Called for a variable that is set, even to an empty string, so each reader must cope with
  // empty text.
  void (*read)(Settings& s, const std::string& name, const std::string& value);
  // May throw as well: check_record_pattern stands here and can refuse PC_RECORD.
  void (*unset)(Settings& s, const std::string& name);
};

// Declared ahead because setting_names() uses the table but stands before it.
const std::vector<SettingRow>& setting_table();

}  // namespace

const std::vector<std::string>& setting_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const SettingRow& row : setting_table()) all.push_back(row.name);
    return all;
  }();
  return names;
}

namespace {

// Every setting, read in this order: a reader may look at what one above it set. The man
// page's test takes the names from here, the first list after setting_names().
const std::vector<SettingRow>& setting_table() {
  // PC_CLOCK must stay before PC_SPEED, and PC_RECORD before PC_RECORD_ROTATE: the later reader
  // tests what the earlier one stored.
  static const std::vector<SettingRow> table = {
      {"PC_COM1", read_line, default_line},
      {"PC_COM2", read_line, default_line},
      {"PC_COM3", read_line, default_line},
      {"PC_COM4", read_line, default_line},
      {"PC_DISPLAY", read_display, nullptr},
      {"PC_SCREENSHOT", read_screenshot, nullptr},
      {"PC_KEYS", read_keys, nullptr},
      {"PC_CLOCK", read_clock, nullptr},
      {"PC_SPEED", read_speed, nullptr},
      {"PC_WAKE_WINDOW", read_wake_window, nullptr},
      {"PC_RECORD", read_record, nullptr},
      {"PC_RECORD_ROTATE", read_record_rotate, check_record_pattern},
      {"PC_TAP", read_tap, nullptr},
      {"PC_VIEW", read_view, nullptr},
      {"PC_IDLE", read_idle, nullptr},
      {"PC_LATENCY", read_latency, nullptr},
  };
  return table;
}

}  // namespace

std::string nearest_setting(const std::string& name) {
  // The fewest letters added, dropped or changed (Levenshtein).
  auto distance = [](const std::string& a, const std::string& b) {
    // One row of the distance table is enough: after round i, row[j] is the distance from the
    // first i letters of a to the first j of b.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= b.size(); ++j) {
        // Saved before it is overwritten, as it is the diagonal of the next column.
        size_t up = row[j];
        // In order: drop a letter of a, add one of b, or go on from the diagonal, which is free
        // when the letters match.
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
        diagonal = up;
      }
    }
    return row[b.size()];
  };
  std::string best;
  // Larger than any distance, so the first name is always taken. The strict comparison keeps the
  // earlier name on a tie: PC_COM5 is one letter from all four ports and gets PC_COM1.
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
  // environ itself can be null, for instance after clearenv.
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    // An entry without = makes find return npos, and substr then yields all of it.
    names.push_back(entry.substr(0, entry.find('=')));
  }
  return names;
}

// `names` serves only to catch misspelt settings, before any value is read; the values come from
// `env`. Names that do not start with PC_ are ignored.
Settings parse_settings(const Environment& env, const std::vector<std::string>& names) {
  const std::vector<std::string>& known = setting_names();
  for (const std::string& name : names)
    if (name.rfind("PC_", 0) == 0 && std::find(known.begin(), known.end(), name) == known.end())
      fail(name, "no such setting (" + nearest_setting(name) + "?)");
  Settings s;
  for (const SettingRow& row : setting_table()) {
    // A null pointer means unset. An empty value is not null and goes to the reader, which may
    // refuse it.
    if (const char* value = env(row.name))
      row.read(s, row.name, value);
    else if (row.unset)
      row.unset(s, row.name);
  }
  return s;
}

// Without a fixed start the host's clock is read anew at each call, so a caller that needs one
// steady start must keep the result.
Nanos Settings::wall_clock_at_start() const {
  if (wall_start) return *wall_start;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Seconds are converted to Nanos before the multiplication, so that it is done in that type.
  return Nanos(ts.tv_sec) * kSecond + ts.tv_nsec;
}

}  // namespace vpc

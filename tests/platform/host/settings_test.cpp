// The virtual PC's settings: good values, and one clear error naming the setting for bad.
#include <gmock/gmock.h>

#include <map>

#include "case_names.h"
#include "settings.h"

namespace vpc {
namespace {

// Feeds parse_settings from a map standing in for the environment, so a test sets exactly the
// variables it names and nothing leaks in from the shell. The map is taken by value and lives
// until the call returns, which keeps the c_str() pointers handed out by the lookup valid for the
// whole parse.
Settings Parse(std::map<std::string, std::string> env) {
  // The lookup can only answer for a name it is asked about. This list is what lets a misspelt
  // name such as PC_DISPLY be noticed at all.
  std::vector<std::string> names;
  for (auto& [name, value] : env) names.push_back(name);
  return parse_settings(
      [&](const char* name) -> const char* {
        auto it = env.find(name);
        // Null means the variable is not set, which is a different answer from a variable set to
        // some value.
        return it == env.end() ? nullptr : it->second.c_str();
      },
      names);
}

TEST(Settings, Defaults) {
  Settings s = Parse({});
  for (int n = 0; n < 4; ++n) {
    // is_default tells a line nobody configured from one set explicitly to the same path. The
    // index is zero-based, so com[0], the line of PC_COM1, defaults to /dev/ttyS0.
    EXPECT_TRUE(s.com[size_t(n)].is_default);
    EXPECT_EQ(s.com[size_t(n)].path, "/dev/ttyS" + std::to_string(n));
  }
  EXPECT_FALSE(s.display.has_value());
  EXPECT_FALSE(s.virtual_clock);
  EXPECT_FALSE(s.keys.has_value());
}

TEST(Settings, GoodValues) {
  Settings s = Parse({{"PC_COM1", "sim:seed=7,batches=3"},
                      {"PC_COM2", "/dev/ttyUSB0"},
                      {"PC_COM3", "tcp:localhost:5000"},
                      {"PC_COM4", "listen:7000"},
                      {"PC_DISPLAY", "none"},
                      {"PC_CLOCK", "virtual:250"},
                      {"PC_WAKE_WINDOW", "0"},
                      {"PC_KEYS", "idle,wait:20,q,space,enter,esc,f1,up,ctrl-c,ctrl-break"}});
  EXPECT_EQ(s.com[0].kind, LineSpec::sim);
  // Options stay in the order written and their values stay text: "7" is not turned into a number
  // here.
  EXPECT_EQ(s.com[0].options, (std::vector<std::pair<std::string, std::string>>{{"seed", "7"}, {"batches", "3"}}));
  EXPECT_EQ(s.com[1].kind, LineSpec::tty);
  EXPECT_EQ(s.com[1].path, "/dev/ttyUSB0");
  EXPECT_EQ(s.com[2].host, "localhost");
  EXPECT_EQ(s.com[2].port, 5000);
  EXPECT_EQ(s.com[3].kind, LineSpec::listen);
  EXPECT_EQ(s.com[3].host, "");
  EXPECT_EQ(s.display, DisplayKind::none);
  EXPECT_TRUE(s.virtual_clock);
  EXPECT_EQ(s.clock_step, 250);
  EXPECT_EQ(s.wake_window, 0) << "one wake per deadline";
  // An assertion that ends the test, because the lines below dereference the optional.
  ASSERT_TRUE(s.keys.has_value());
  EXPECT_EQ(s.keys->size(), 10u);
  // Steps are indexed from zero in the order of the list: 0 is idle, 1 is wait:20 and carries its
  // 20, 6 is f1, 8 is ctrl-c and 9 is ctrl-break, ten in all.
  EXPECT_EQ((*s.keys)[1], (KeyStep{KeyStep::wait, 20}));
  EXPECT_EQ((*s.keys)[6], (KeyStep{KeyStep::extended, 0x3B}));
  EXPECT_EQ((*s.keys)[8], (KeyStep{KeyStep::interrupt, 0}));
}

// Each row is a name close to a real setting, and the whole message is compared, suggestion
// included. PC_COM5 is one character away from PC_COM1, PC_COM2, PC_COM3 and PC_COM4 alike, so its
// row also pins which of the equals is suggested: PC_COM1.
TEST(Settings, ANameThatIsNoSettingIsRefusedNamingTheNearest) {
  struct Row {
    const char* name;
    const char* message;
  };
  for (Row r : {Row{"PC_SCREENSHT", "PC_SCREENSHT: no such setting (PC_SCREENSHOT?)"},
                Row{"PC_DISPLY", "PC_DISPLY: no such setting (PC_DISPLAY?)"},
                Row{"PC_COM5", "PC_COM5: no such setting (PC_COM1?)"},
                Row{"PC_RECORD_ROTATION", "PC_RECORD_ROTATION: no such setting (PC_RECORD_ROTATE?)"}}) {
    try {
      Parse({{r.name, "x"}});
      // ADD_FAILURE records the failure and carries on, so the remaining rows still run; FAIL
      // would return from the test at the first one.
      ADD_FAILURE() << r.name << " was taken";
    } catch (const SettingError& e) {
      EXPECT_EQ(e.text(), r.message);
    }
  }
  EXPECT_NO_THROW(Parse({{"PCX", "1"}, {"HOME", "/root"}})) << "only PC_ names are settings";
  // A correctly spelt name must be its own nearest match, so no setting is shadowed by a similar
  // one, such as PC_COM2 by PC_COM1.
  for (const std::string& name : setting_names()) EXPECT_EQ(nearest_setting(name), name);
}

TEST(Settings, AKindOfLineIsTakenInAnyLetterCase) {
  // Only the word before the first colon is matched without regard to case. What follows must come
  // through untouched, since paths can be case-sensitive.
  Settings s = Parse({{"PC_COM1", "SIM:seed=7"}, {"PC_COM2", "Tty:/dev/ttyUSB0"}, {"PC_COM3", "NONE"}, {"PC_COM4", "File:/tmp/A.rec"}});
  EXPECT_EQ(s.com[0].kind, LineSpec::sim);
  EXPECT_EQ(s.com[1].path, "/dev/ttyUSB0");
  EXPECT_EQ(s.com[2].kind, LineSpec::none);
  EXPECT_EQ(s.com[3].path, "/tmp/A.rec") << "the path keeps its case";
}

TEST(Settings, HistorySettings) {
  Settings s = Parse({{"PC_COM1", "file:night.rec,from=+2h"},
                      {"PC_CLOCK", "virtual:250@2026-12-25T00:00:00Z"},
                      {"PC_RECORD", "cap-%Y%m%d-%H%M%S.rec"},
                      {"PC_RECORD_ROTATE", "1h,2G"}});
  EXPECT_EQ(s.com[0].path, "night.rec");
  // The start time is kept as the text "+2h"; parsing the settings does not resolve it to a
  // moment.
  EXPECT_EQ(s.com[0].options, (std::vector<std::pair<std::string, std::string>>{{"from", "+2h"}}));
  EXPECT_EQ(s.clock_step, 250);
  // The time after the @ is UTC. 2026 begins at 1,767,225,600 seconds since 1970, and 25 December
  // is 358 days later: 358 * 86,400 = 30,931,200, which gives 1,798,156,800.
  EXPECT_EQ(s.wall_clock_at_start(), 1'798'156'800 * kSecond);
  EXPECT_EQ(s.record_plan.rotate_every, 3600 * kSecond);
  // G is binary: 2G is 2 * 2^30 = 2,147,483,648 bytes. The cast comes before the shift because
  // that value does not fit a 32-bit int.
  EXPECT_EQ(s.record_plan.rotate_bytes, uint64_t(2) << 30);
  EXPECT_EQ(Parse({{"PC_SPEED", "2.5"}}).speed, 2.5);
  EXPECT_THROW(Parse({{"PC_CLOCK", "virtual"}, {"PC_SPEED", "2"}}), SettingError) << "as fast as it can already";
}

TEST(Settings, RemotePortsAndTheTap) {
  Settings s = Parse({{"PC_COM1", "rfc2217:pi.local:2000"}, {"PC_COM2", "unix:/run/vm/com1.sock"}, {"PC_TAP", "listen:6000"}});
  EXPECT_EQ(s.com[0].kind, LineSpec::rfc2217);
  EXPECT_EQ(s.com[0].host, "pi.local");
  EXPECT_EQ(s.com[0].port, 2000);
  EXPECT_EQ(s.com[1].kind, LineSpec::unix_socket);
  EXPECT_EQ(s.com[1].path, "/run/vm/com1.sock");
  ASSERT_TRUE(s.tap.has_value());
  EXPECT_EQ(s.tap->kind, LineSpec::listen);
  EXPECT_EQ(s.tap->port, 6000);
  EXPECT_EQ(Parse({{"PC_TAP", "unix:/tmp/tap"}}).tap->path, "/tmp/tap");
  EXPECT_FALSE(Parse({}).tap.has_value());
}

struct Bad {
  const char* setting;
  const char* value;
  const char* says;  // part of the message
};

class BadSetting : public ::testing::TestWithParam<Bad> {};

// Runs once per row with a single variable set, so the error can only come from that one. The
// message is matched by a fragment, leaving its other wording free to change, but it must name the
// setting and stay on one line.
TEST_P(BadSetting, NamesTheSettingAndWhatIsWrong) {
  const Bad& b = GetParam();
  try {
    Parse({{b.setting, b.value}});
    FAIL() << "accepted";
  } catch (const SettingError& e) {
    EXPECT_EQ(e.setting, b.setting);
    EXPECT_THAT(e.text(), ::testing::HasSubstr(b.says));
    EXPECT_EQ(e.text().find('\n'), std::string::npos) << "one line";
  }
}

// Several rows sit just outside a limit: port 65536 is one above the largest TCP port, and a wake
// window of 1001 or -1 is refused where 0 is accepted above. Others are well formed but wrong in
// context, such as a rotation without PC_RECORD or a tcp tap. Setting and value together form the
// test's name, which must be unique, so a pair may appear only once.
INSTANTIATE_TEST_SUITE_P(Rows, BadSetting,
                         ::testing::Values(Bad{"PC_COM1", "serial", "unknown line 'serial'"},
                                           Bad{"PC_COM2", "tcp:5000", "needs a host and a port"},
                                           Bad{"PC_COM2", "tcp:host:99999", "no TCP port"},
                                           Bad{"PC_COM3", "listen:", "no TCP port"},
                                           Bad{"PC_COM4", "tty:", "needs the path"},
                                           Bad{"PC_COM1", "pty:", "needs the path"},
                                           Bad{"PC_COM1", "file:", "needs the path"},
                                           Bad{"PC_COM1", "sim:seed", "no option of sim"},
                                           Bad{"PC_DISPLAY", "tv", "unknown display 'tv'"},
                                           Bad{"PC_CLOCK", "fast", "unknown clock"},
                                           Bad{"PC_CLOCK", "virtual:0", "no step"},
                                           Bad{"PC_CLOCK", "virtual:x", "no step"},
                                           Bad{"PC_CLOCK", "virtual:1000000001", "no step"},
                                           Bad{"PC_WAKE_WINDOW", "-1", "no window"},
                                           Bad{"PC_WAKE_WINDOW", "1001", "no window"},
                                           Bad{"PC_WAKE_WINDOW", "2.5", "no window"},
                                           Bad{"PC_KEYS", "q,,w", "an empty step"},
                                           Bad{"PC_KEYS", "wait:abc", "unknown step 'wait:abc'"},
                                           Bad{"PC_KEYS", "ctrl-z", "unknown step"},
                                           Bad{"PC_SCREENSHOT", "", "needs the path"},
                                           Bad{"PC_RECORD", "", "needs the path"},
                                           Bad{"PC_RECORD", "cap-%q.rec", "%q is no time field"},
                                           Bad{"PC_RECORD_ROTATE", "1h", "set PC_RECORD too"},
                                           Bad{"PC_SPEED", "0", "no speed"},
                                           Bad{"PC_SPEED", "fast", "no speed"},
                                           Bad{"PC_SPEED", "5000", "no speed"},
                                           Bad{"PC_CLOCK", "virtual@tomorrow", "no wall-clock time"},
                                           Bad{"PC_CLOCK", "virtual@+1h", "no wall-clock time"},
                                           Bad{"PC_COM1", "file:x.rec,from=", "from= needs a time"},
                                           Bad{"PC_COM1", "rfc2217:2000", "rfc2217: needs a host and a port"},
                                           Bad{"PC_COM1", "rfc2217:pi:0", "no TCP port"},
                                           Bad{"PC_COM2", "unix:", "needs the path of a Unix socket"},
                                           Bad{"PC_TAP", "tcp:h:1", "'tcp:h:1' is no tap"},
                                           Bad{"PC_TAP", "listen:x", "no TCP port"},
                                           Bad{"PC_TAP", "unix:", "needs the path"},
                                           Bad{"PC_VIEW", "8080", "unknown view '8080'"},
                                           Bad{"PC_VIEW", "http:", "no TCP port"},
                                           Bad{"PC_VIEW", "http:host:65536", "no TCP port"},
                                           Bad{"PC_VIEW", "http::8080", "an empty host"}),
                         [](const auto& info) { return std::string(info.param.setting) + "_" + case_names::of(info.param.value); });

// The kind ends at the first colon and the port starts after the last, so an IPv6 host may hold
// colons of its own: tcp:[::1]:5000 splits into tcp, [::1] and 5000. The brackets stay part of the
// host.
TEST(Settings, ALineKeepsItsHostAsWritten) {
  struct Row {
    const char* value;
    LineSpec::Kind kind;
    const char* host;
    uint16_t port;
  };
  for (Row r : {Row{"tcp:[::1]:5000", LineSpec::tcp, "[::1]", 5000},
                Row{"rfc2217:[fe80::2]:2000", LineSpec::rfc2217, "[fe80::2]", 2000},
                Row{"listen:[::1]:7000", LineSpec::listen, "[::1]", 7000},
                Row{"listen:0.0.0.0:7000", LineSpec::listen, "0.0.0.0", 7000},
                Row{"listen::7000", LineSpec::listen, "", 7000}}) {
    LineSpec line = parse_line_spec("PC_COM1", r.value);
    EXPECT_EQ(line.kind, r.kind) << r.value;
    EXPECT_EQ(line.host, r.host) << r.value;
    EXPECT_EQ(line.port, r.port) << r.value;
  }
}

TEST(Settings, ViewOnLoopbackUnlessAHostIsNamed) {
  EXPECT_FALSE(Parse({}).view.has_value());
  struct Row {
    const char* value;
    const char* host;
    uint16_t port;
  };
  // Unlike a line, a view drops the brackets of an IPv6 host: [::1] becomes ::1. Port 0 is
  // accepted here, while the rfc2217 row above refuses it.
  for (Row r : {Row{"http:8080", "", 8080}, Row{"http:0", "", 0}, Row{"http:0.0.0.0:80", "0.0.0.0", 80},
                Row{"http:[::1]:9000", "::1", 9000}, Row{"http:viewer.lan:1", "viewer.lan", 1}}) {
    Settings s = Parse({{"PC_VIEW", r.value}});
    ASSERT_TRUE(s.view.has_value()) << r.value;
    EXPECT_EQ(s.view->host, r.host) << r.value;
    EXPECT_EQ(s.view->port, r.port) << r.value;
  }
}

}  // namespace
}  // namespace vpc

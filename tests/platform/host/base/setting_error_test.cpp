// Values in messages: one line of plain text, however hostile the value.
#include "base/setting_error.h"

#include <gtest/gtest.h>

namespace vpc {
namespace {

// The value with a zero byte is built with its length, as a plain C string would end at that byte.
// A long value shows its first 80 bytes and then its full size.
TEST(Quoted, ControlBytesEscapedAndLongValuesCut) {
  const std::pair<std::string, std::string> cases[] = {
      {"tty:/dev/ttyUSB0", "'tty:/dev/ttyUSB0'"},
      {"a\nb\tc", "'a\\nb\\tc'"},
      {"\x1b[31mred", "'\\x1B[31mred'"},
      {"it's \\", "'it\\'s \\\\'"},
      {std::string("\0\x7f\xff", 3), "'\\x00\\x7F\\xFF'"},
      {std::string(100000, 'a'), "'" + std::string(80, 'a') + "'... (100000 bytes)"},
  };
  for (const auto& [value, shown] : cases) EXPECT_EQ(quoted(value), shown);
}

// The message holds the control bytes raw; text() escapes them when it puts the line together.
TEST(SettingErrorText, IsOneLineWhateverTheMessageTookIn) {
  SettingError e{"PC_COM1", "/dev/x\n\x1b]0;title\x07: no such device"};
  EXPECT_EQ(e.text(), "PC_COM1: /dev/x\\n\\x1B]0;title\\x07: no such device");
}

}  // namespace
}  // namespace vpc

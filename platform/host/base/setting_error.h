// The error a part of the virtual PC throws when what a setting names cannot be had; the
// host's main reports it as one line and exit status 2.
#pragma once
#include <cstdio>
#include <string>

namespace vpc {

// A value the user set, as messages show it: in single quotes, every control byte, DEL and
// byte above 0x7E (and the quote and backslash) escaped as \n, \t, \\, \' or \xHH, so that
// a message stays one line and sends the terminal nothing but text; longer than 80 bytes,
// cut there with "..." and the value's full length.
inline std::string quoted(const std::string& value) {
  constexpr size_t kLongest = 80;
  std::string out = "'";
  for (size_t i = 0; i < value.size() && i < kLongest; ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\\' || c == '\'') (out += '\\') += char(c);
    else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  out += '\'';
  if (value.size() > kLongest) out += "... (" + std::to_string(value.size()) + " bytes)";
  return out;
}

// `text` as one line of text: control bytes and DEL escaped as quoted() does, without
// quotes around it.
inline std::string one_line(const std::string& text) {
  std::string out;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) out += c;
    else out += quoted(std::string(1, c)).substr(1, u == '\n' || u == '\t' ? 2 : 4);
  }
  return out;
}

// A bad setting: `setting` names it (PC_COM1, PC_KEYS ...), `message` says what is wrong.
// text() is one line of text whatever the message took in.
struct SettingError {
  std::string setting;
  std::string message;
  std::string text() const { return one_line(setting + ": " + message); }
};

}  // namespace vpc

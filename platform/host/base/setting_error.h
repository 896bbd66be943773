// The error a part of the virtual PC throws when what a setting names cannot be had; the
// host's main reports it as one line and exit status 2.
#pragma once
#include <string>

namespace vpc {

// A bad setting: `setting` names it (PC_COM1, PC_KEYS ...), `message` says what is wrong.
struct SettingError {
  std::string setting;
  std::string message;
  std::string text() const { return setting + ": " + message; }
};

}  // namespace vpc

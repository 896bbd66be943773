// Notes a line leaves for the user (a port unplugged and back, a rate the port cannot
// do): one line each on standard error, prefixed by the setting, unless a test catches them.
// A note stays one line of text, whatever path or value it names.
#pragma once
#include <cstdio>
#include <functional>
#include <string>

#include "base/setting_error.h"
#include "base/notes.h"

namespace vpc {

using NoteSink = std::function<void(const std::string&)>;

inline NoteSink stderr_notes(const std::string& setting) {
  return [setting](const std::string& text) {
    write_note(setting + ": " + text);
  };
}

}  // namespace vpc

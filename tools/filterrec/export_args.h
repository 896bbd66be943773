// The command line of export and render: options with a value ("--to 01:30" or
// "--to=01:30", the last one given counts), flags, and the input; "-" is an input
// (standard input), "--" ends the options.
#pragma once
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/setting_error.h"
#include "recording_file.h"

namespace filterrec {

// What parse_args() collects. Names keep their dashes, so a lookup is has("--to"), not has("to").
// "--to=" stores an empty value: has() is then true, while value() returns the same empty string
// as for an option not given.
struct Args {
  std::vector<std::string> inputs;
  std::map<std::string, std::string> values;
  std::vector<std::string> flags;
  bool help = false;

  bool has(const std::string& name) const { return values.count(name) != 0; }
  std::string value(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  }
  bool flag(const std::string& name) const { return std::find(flags.begin(), flags.end(), name) != flags.end(); }
};

inline Args parse_args(int argc, char** argv, const std::vector<std::string>& with_value,
                       const std::vector<std::string>& flags) {
  Args a;
  std::string command = argc > 0 ? argv[0] : "";
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string s = argv[i];
    // Once "--" has cleared `options`, this test takes everything, a second "--" included.
    if (!options || s == "-" || s.empty() || s[0] != '-') {
      a.inputs.push_back(s);
      continue;
    }
    if (s == "--") {
      options = false;
      continue;
    }
    if (s == "-h" || s == "--help") {
      a.help = true;
      continue;
    }
    std::string name = s, value;
    bool inline_value = false;
    // Only a name with two dashes is split, and at its first '=': "--to=01:30" gives "--to" and
    // "01:30", and later '=' stay in the value.
    if (size_t eq = s.find('='); eq != std::string::npos && s.compare(0, 2, "--") == 0) {
      name = s.substr(0, eq);
      value = s.substr(eq + 1);
      inline_value = true;
    }
    if (std::find(with_value.begin(), with_value.end(), name) != with_value.end()) {
      if (!inline_value) {
        if (i + 1 >= argc) throw ToolError{name + " needs a value (see filterrec " + command + " --help)"};
        // The next argument is taken whatever it looks like, so "-" or a text with a leading dash
        // can be a value.
        value = argv[++i];
      }
      a.values[name] = value;
    } else if (!inline_value && std::find(flags.begin(), flags.end(), name) != flags.end()) {
      a.flags.push_back(name);
    } else {
      // A known flag given with "=" also ends here, since flags take no value.
      throw ToolError{"no option " + vpc::quoted(s) + " (see filterrec " + command + " --help)"};
    }
  }
  return a;
}

}  // namespace filterrec

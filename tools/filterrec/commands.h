// The subcommands of filterrec. Each takes its own arguments (argv[0] is the subcommand's
// name), answers -h and --help with its usage on standard output (status 0), writes what it
// makes, and returns the exit status: 0 done, 2 bad arguments or input, or an output that
// cannot be written (one line on standard error, nothing destroyed). ToolError thrown out
// of one is told by main as that line, with its status.
#pragma once
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "base/setting_error.h"
#include "recording_file.h"

namespace filterrec {

int run_info(int argc, char** argv);
int run_cut(int argc, char** argv);
int run_cat(int argc, char** argv);
int run_export(int argc, char** argv);
int run_render(int argc, char** argv);

// An option of a subcommand: its name ("--from") and perhaps a short one ("-o"); with a
// value unless it is a flag.
struct Option {
  const char* name;
  const char* short_name = nullptr;
  bool flag = false;
};

// A subcommand's arguments as its users write them: operands, and options given once each
// as "--from WHEN", "--from=WHEN" or "-o OUT" ("--" ends the options, "-" is an operand:
// standard input or output).
struct Arguments {
  std::vector<std::string> operands;
  std::map<std::string, std::string> values;  // by the option's name; "" for a flag
  bool help = false;                          // -h or --help
  bool has(const std::string& name) const { return values.count(name) > 0; }
  const std::string& value(const std::string& name, const std::string& otherwise = {}) const {
    auto it = values.find(name);
    return it == values.end() ? otherwise : it->second;
  }
};

// Throws ToolError naming the subcommand (argv[0]) for an unknown option, a missing value
// or an option given twice.
inline Arguments parse_arguments(int argc, char** argv, std::initializer_list<Option> options) {
  const std::string sub = argc > 0 ? argv[0] : "filterrec";
  auto bad = [&](const std::string& why) { return ToolError{sub + ": " + why + " (see filterrec " + sub + " --help)"}; };
  Arguments a;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
      a.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      a.help = true;
      continue;
    }
    std::string name = arg, value;
    bool inline_value = false;
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inline_value = true;
    }
    const Option* o = nullptr;
    for (const Option& c : options)
      if (name == c.name || (c.short_name && name == c.short_name)) o = &c;
    if (!o) throw bad("there is no option " + vpc::quoted(name));
    if (a.has(o->name)) throw bad(std::string(o->name) + " is given twice");
    if (o->flag && inline_value) throw bad(std::string(o->name) + " takes no value");
    if (!o->flag && !inline_value) {
      if (i + 1 >= argc) throw bad(std::string(o->name) + " needs a value");
      value = argv[++i];
    }
    a.values[o->name] = value;
  }
  return a;
}

// What info reports of a recording, gathered in one pass over it.
struct Summary {
  static constexpr size_t kListed = 5;  // gaps and divisor changes listed one by one
  struct Gap {
    Nanos at = 0;  // the time of the character before it
    Nanos length = 0;
  };
  struct DivisorChange {
    Nanos at = 0;  // the time of the first character at the new divisor
    uint16_t divisor = 0;
  };
  RecordingHeader header;
  uint64_t characters = 0;
  Nanos first = 0, last = 0;  // times of the first and the last character, when there are any
  uint64_t errored = 0;       // characters with any error
  uint64_t overrun = 0, parity = 0, framing = 0, breaks = 0;  // a break not also as framing or parity
  uint64_t gaps = 0;          // times between two characters longer than a second
  Gap longest_gap;
  std::vector<Gap> first_gaps;
  uint16_t divisor = 0;  // of the first character
  uint64_t divisor_changes = 0;
  std::vector<DivisorChange> first_changes;
  uint64_t orvane_batches = 0, dunvel_batches = 0;  // as each program frames them
  uint64_t blocks = 0;
  std::string problem;  // why the recording ends before its end, if it does
};

Summary summarize(RecordingFile& file);
// The report of `info` on one recording, `key: value` a line.
void print_summary(const Summary& s, const std::string& path, std::FILE* out);

}  // namespace filterrec

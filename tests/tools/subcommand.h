// A subcommand of filterrec run as its main runs it, for the tools' tests.
#pragma once
#include <string>
#include <vector>

#include "recording_file.h"

namespace filterrec {

// Its status, or that of its ToolError with the message.
struct Outcome {
  int status;
  std::string error;
};
inline Outcome run(int (*command)(int, char**), std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  try {
    return Outcome{command(int(argv.size()), argv.data()), ""};
  } catch (const ToolError& e) {
    return Outcome{e.status, e.message};
  }
}

}  // namespace filterrec

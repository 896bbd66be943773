// Where the files that came with the running program are.
#pragma once
#include <string>
#include <vector>

namespace vpc {

// The executable's own folder (a build tree keeps such files beside its programs), then
// `from_bin` taken from there (an install's folder relative to its bin dir, so that an
// install can be moved as a whole). Empty when the executable cannot be found.
std::vector<std::string> program_folders(const std::string& from_bin);

}  // namespace vpc

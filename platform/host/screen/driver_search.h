// Where initgraph finds a driver file, and reading it.
//
// For driver NAME and initgraph's path it reads "<path>/<NAME>.BGI" ("<NAME>.BGI" in the
// current directory for an empty path; '\' in the path counts as '/'); when that exact
// name is missing, a file whose name differs only in letter case is taken, as on DOS. With
// an empty path and no such file in the current directory, the driver folders are tried in
// order (the one that came with the program, as DOS's APPEND finds a program's data): a
// file that is there, damaged or not, is the one taken, so a damaged file in the current
// directory is never passed over.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vpc {

// The file to read for driver `name` (upper case, without ".BGI"), initgraph's `path`
// (null as empty) and the driver folders; where there is none, the name it would have in
// the path, which then cannot be opened.
std::string find_driver_file(const std::string& name, const char* path, const std::vector<std::string>& folders);

// Reads at most `max` bytes of `file` into `buffer`, and one more to notice a longer file.
// False when it cannot be opened or read at all.
bool read_driver_file(const std::string& file, uint8_t* buffer, uint32_t max, uint32_t& size);

// The folders holding the driver file that came with the running program: the
// executable's own folder (a build tree), then the install's data folder beside it.
std::vector<std::string> program_driver_folders();

}  // namespace vpc

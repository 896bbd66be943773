// Paths of files the virtual PC and its tools write.
#pragma once
#include <string>

namespace vpc {

// The folder a path lies in ("." for a bare name, "/" for one right under the root).
std::string directory_of(const std::string& path);
// Where a chain of symlinks ends: the real path when it exists, else the place its last
// link names (which may not exist yet). A path that is no link is itself.
std::string link_target(const std::string& path);

}  // namespace vpc

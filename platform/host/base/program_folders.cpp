/*
 * Derives both folders from Linux's /proc/self/exe link: for /opt/x/bin/tool and "../share" they
 * are /opt/x/bin and /opt/x/share.
 */
#include "base/program_folders.h"

#include <filesystem>
#include <system_error>

namespace vpc {

std::vector<std::string> program_folders(const std::string& from_bin) {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  std::filesystem::path bin = exe.parent_path();
  return {bin.string(), (bin / from_bin).lexically_normal().string()};
}

}  // namespace vpc

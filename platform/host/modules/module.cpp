/*
 * Finds a shared library in a list of folders, loads it with dlopen and looks up its entry
 * functions by name. The constructor leaves an open handle or throws, so the lookups and the
 * destructor use the handle unchecked. Failures to load or to find a symbol end in fail, which
 * throws them as a SettingError.
 */
#include "modules/module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "base/program_folders.h"
#include "base/setting_error.h"

namespace vpc {

namespace {

// dlerror's text without the path in front, which the message names already.
std::string load_error(const std::string& path) {
  const char* e = ::dlerror();
  std::string why = e ? e : "unknown error";
  // With path "/p/x.so", the text "/p/x.so: bad header" becomes "bad header"; the 2 covers the
  // colon and the space.
  if (why.rfind(path + ": ", 0) == 0) why.erase(0, path.size() + 2);
  return why;
}

}  // namespace

Module::Module(const std::vector<std::string>& folders, const std::string& file, const std::string& setting,
               const std::string& what)
    : setting_(setting), what_(what) {
  for (const std::string& folder : folders) {
    path_ = (std::filesystem::path(folder) / file).string();
    std::error_code ec;
    if (std::filesystem::exists(path_, ec)) break;
  }
  // Only an empty folder list gets here; a file found nowhere keeps the last path tried and fails
  // in dlopen.
  if (path_.empty()) fail("cannot load " + file + ": the program's own folder is unknown");
  // A path with a slash: dlopen searches no library path for it.
  handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle_) fail("cannot load " + path_ + ": " + load_error(path_));
}

Module::~Module() { ::dlclose(handle_); }

void* Module::symbol(const char* name) const {
  void* s = ::dlsym(handle_, name);
  if (!s) fail(path_ + " is no module of this program: it has no " + name);
  return s;
}

void Module::fail(const std::string& why) const {
  throw SettingError{setting_, what_.empty() ? why : what_ + ": " + why};
}

std::vector<std::string> program_module_folders() { return program_folders(PC_MODULES_FROM_BIN); }

}  // namespace vpc

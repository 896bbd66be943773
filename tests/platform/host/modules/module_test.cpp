// Loading a module: where it is taken from, and every way a load can fail naming the setting.
#include "modules/module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <fstream>
#include <string>

#include "base/setting_error.h"
#include "modules/entry.h"

namespace vpc {
namespace {

// Turns the outcome of a load into text the tests can compare: the SettingError's text if the
// constructor or the lookup throws one, otherwise "loaded". An exception of another type passes
// through and fails the test.
std::string load_error(const std::vector<std::string>& folders, const std::string& file, const std::string& what) {
  try {
    Module m(folders, file, "PC_DISPLAY", what);
    // The lookup belongs inside the try because a library can load and still lack this entry.
    m.table<ViewModule>("vpc_view_module");
  } catch (const SettingError& e) {
    return e.text();
  }
  return "loaded";
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run side by side out of each other's
    // files.
    dir_ = std::filesystem::temp_directory_path() / ("module_test." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "first");
    std::filesystem::create_directories(dir_ / "second");
    // vpc_bad.so lies in both folders and vpc_other.so only in the second, so the path in the
    // error shows which folder was used. Plain text as content means the file is found but cannot
    // be loaded.
    for (const char* f : {"first/vpc_bad.so", "second/vpc_bad.so", "second/vpc_other.so"})
      std::ofstream(dir_ / f) << "not a module\n";
  }
  void TearDown() override { std::error_code ignored; std::filesystem::remove_all(dir_, ignored); }
  std::string folder(const char* name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(ModuleTest, TakenFromTheFirstFolderThatHoldsItAndNamedWhenItCannotBe) {
  const std::vector<std::string> both{folder("first"), folder("second")};
  // With the file in neither folder, the message names the last one searched.
  EXPECT_EQ(load_error(both, "vpc_none.so", "window"),
            "PC_DISPLAY: window: cannot load " + folder("second") +
                "/vpc_none.so: cannot open shared object file: No such file or directory");
  for (const auto& [file, from] : {std::pair{"vpc_bad.so", "first"}, std::pair{"vpc_other.so", "second"}}) {
    std::string e = load_error(both, file, "terminal");
    // Searching backwards from position 0 can match only at the start, so 0 means the prefix is
    // there. The loader's own reason after it is not compared.
    EXPECT_EQ(e.rfind("PC_DISPLAY: terminal: cannot load " + folder(from) + "/" + file + ": ", 0), 0u) << e;
  }
  // An empty third argument also drops the "window: " part from the message.
  EXPECT_EQ(load_error({}, "vpc_view.so", ""), "PC_DISPLAY: cannot load vpc_view.so: the program's own folder is unknown");
}

TEST_F(ModuleTest, ALibraryWithoutTheEntryIsNoModule) {
  Dl_info info{};
  // Asking which library holds getpid finds a real, loadable file without a fixed path; dladdr
  // returns 0 on failure.
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::getpid), &info), 0);
  std::filesystem::path libc = info.dli_fname;
  EXPECT_EQ(load_error({libc.parent_path().string()}, libc.filename().string(), "none"),
            "PC_DISPLAY: none: " + libc.string() + " is no module of this program: it has no vpc_view_module");
}

// These tests do not export the core, so the view module lacks what it uses from it: the
// load itself fails, not a call into the module later.
TEST_F(ModuleTest, ASymbolTheProgramLacksFailsTheLoad) {
  std::string e = load_error({PC_BUILD_DIR}, "vpc_view.so", "");
  EXPECT_EQ(e.rfind("PC_DISPLAY: cannot load " PC_BUILD_DIR "/vpc_view.so: ", 0), 0u) << e;
  // In a mangled C++ name, _ZN opens a nested name and 3vpc is the three-letter namespace, so this
  // matches a missing symbol from vpc.
  EXPECT_NE(e.find("undefined symbol: _ZN3vpc"), std::string::npos) << e;
}

}  // namespace
}  // namespace vpc

// Outputs of the run: a regular file is replaced only when finished, anything else is
// written as it is, and every failure is told and reported.
#include "base/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <fstream>
#include <sstream>

#include "base/setting_error.h"

namespace vpc {
namespace {

namespace fs = std::filesystem;

// Each test works in a folder named by the process id, so test processes running side by side do
// not share files. TearDown uses the error_code form of remove_all, so a failed removal does not
// throw.
class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vpc-out-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { std::error_code ignored; fs::remove_all(dir_, ignored); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::string read(const std::string& p) const {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Hidden files count too, as directory_iterator skips only "." and "..", so a temporary file
  // left beside the output shows as a second entry.
  size_t entries() const { return size_t(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())); }
  fs::path dir_;
};

TEST_F(OutputFileTest, ARegularFileIsReplacedWholeOnlyWhenFinished) {
  std::ofstream(path("out")) << "old";
  fs::permissions(path("out"), fs::perms(0640));
  auto out = OutputFile::open("PC_RECORD", path("out"));
  out->write("new", 3);
  EXPECT_EQ(read(path("out")), "old") << "untouched while written";
  EXPECT_TRUE(out->finish());
  EXPECT_EQ(read(path("out")), "new");
  EXPECT_EQ(fs::status(path("out")).permissions(), fs::perms(0640)) << "its permission bits kept";
  EXPECT_EQ(entries(), 1u) << "no temporary file left";

  auto dropped = OutputFile::open("PC_RECORD", path("out"));
  dropped->write("lost", 4);
  dropped->abandon();
  // Destroyed before the checks, so that they also cover what the destructor does after abandon().
  dropped.reset();
  EXPECT_EQ(read(path("out")), "new") << "a run that did not start changes nothing";
  EXPECT_EQ(entries(), 1u);
}

TEST_F(OutputFileTest, ASymlinkStaysASymlinkAndItsTargetGetsTheFile) {
  // The link is relative and its target does not exist yet: "real" has to be found from the link's
  // own folder, not from the working directory, and created there.
  fs::create_symlink("real", path("link"));
  auto out = OutputFile::open("PC_SCREENSHOT", path("link"));
  out->write("png", 3);
  ASSERT_TRUE(out->finish());
  EXPECT_TRUE(fs::is_symlink(path("link")));
  EXPECT_EQ(read(path("real")), "png");
}

TEST_F(OutputFileTest, WhatCannotBeWrittenIsRefusedAtTheStart) {
  // Opening a FIFO for writing normally blocks until a reader comes, so this case also shows that
  // open() comes back with an error instead of hanging.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_directories(path("dir"));
  struct Case {
    std::string path, message;
  } cases[] = {{path("fifo"), "it is a FIFO that nothing reads"},
               {path("dir"), "it is a directory"},
               {path("no/such/dir/x"), "No such file or directory"}};
  for (const Case& c : cases) {
    try {
      OutputFile::open("PC_LATENCY", c.path);
      ADD_FAILURE() << c.path << ": no error";
    } catch (const SettingError& e) {
      EXPECT_EQ(e.setting, "PC_LATENCY");
      EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
    }
  }
  EXPECT_TRUE(fs::is_fifo(path("fifo")));
  EXPECT_TRUE(fs::is_directory(path("dir")));
}

TEST_F(OutputFileTest, ADeviceIsWrittenAsItIsAndItsFailureIsReported) {
  auto null = OutputFile::open("PC_SCREENSHOT", "/dev/null");
  null->write("x", 1);
  EXPECT_TRUE(null->finish());
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  auto full = OutputFile::open("PC_RECORD", "/dev/full");
  std::string big(100000, 'x');
  ::testing::internal::CaptureStderr();
  // /dev/full answers every write with ENOSPC. failed() is asked before finish(), so the error
  // must already have come out during write().
  full->write(big.data(), big.size());
  EXPECT_TRUE(full->failed()) << "told as it happens, not only at the end";
  EXPECT_FALSE(full->finish());
  // The captured text spans both write() and finish(), so the single newline counted below means
  // that finish() does not tell the failure a second time.
  std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find("PC_RECORD: cannot write '/dev/full': No space left on device"), std::string::npos) << told;
  EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << "once";
}

}  // namespace
}  // namespace vpc

// pty: a new pseudo-terminal linked at a path, so that any program can be the device.
#include "lines/pty_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "line_harness.h"

namespace vpc {
namespace {

namespace fs = std::filesystem;
using vpc::testing::data_of;
using vpc::testing::Notes;
using vpc::testing::receive;

TEST(PtyLine, TheLinkLeadsToTheLineAndGoesWithIt) {
  fs::path dir = fs::temp_directory_path() / ("vpc-pty-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string link = (dir / "com1").string();
  fs::create_symlink("/nowhere", link);  // an old link is replaced
  Clock clock = Clock::real();
  Notes notes;
  {
    PtyLine line(link, "PC_COM1", notes.sink());
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link).string(), line.slave_name());

    // A device program at the other end, coming and going: the line does not hang up.
    for (int round = 0; round < 2; ++round) {
      FileDescriptor device(::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
      ASSERT_TRUE(device);
      const std::vector<uint8_t> sent = {0x00, 0xFF, 0x0A, 0x0D, 0x03, uint8_t(round)};
      ASSERT_EQ(::write(device.get(), sent.data(), sent.size()), ssize_t(sent.size()));
      EXPECT_EQ(data_of(receive(line, clock, sent.size())), sent);

      line.transmit(0x5A, clock.host_now());
      line.service(clock.host_now());
      pollfd p{device.get(), POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 2000), 1);
      uint8_t b = 0;
      ASSERT_EQ(::read(device.get(), &b, 1), 1);
      EXPECT_EQ(b, 0x5A);
    }
    std::vector<LineChar> got;
    testing::pump(line, clock, 100 * kMilli, got, [] { return false; });
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(notes.lines.empty());
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link is removed with the line";
  { std::error_code ignored; fs::remove_all(dir, ignored); }
}

}  // namespace
}  // namespace vpc

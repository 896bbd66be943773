// Faults of the host under a running line: a file cut while it is replayed ends the replay
// with one note, whatever its kind, and wherever the cut lies: before what has been read,
// or ahead of it (a raw file then merely ends early).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <fstream>

#include "line_harness.h"
#include "lines/recording.h"

namespace vpc {
namespace {

namespace fs = std::filesystem;

TEST(HostFaults, AFileCutWhileReplayedEndsWithOneNote) {
  const fs::path dir = fs::temp_directory_path() / ("vpc-cut-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "line").string();
  constexpr size_t kChars = 40000;
  struct Row {
    bool recording;
    uintmax_t cut_to;  // its size once half of it has been taken
  };
  for (const Row& row : {Row{false, 100}, Row{true, 100}, Row{false, 3 * kChars / 4}}) {
    const bool recording = row.recording;
    SCOPED_TRACE("cut to " + std::to_string(row.cut_to));
    {
      std::string error;
      if (recording) {
        Capture capture(CapturePlan{path}, 0, 180);
        for (size_t i = 0; i < kChars; ++i) capture.add(Record{Nanos(i) * 100 * kMicro, LineChar{uint8_t(i | 1), 0}, 2});
        ASSERT_TRUE(capture.finish());
      } else {
        std::ofstream(path, std::ios::binary) << std::string(kChars, 'x');
      }
    }
    std::string error;
    auto source = FileSource::open(path, error);
    ASSERT_TRUE(source) << error;
    vpc::testing::Notes notes;
    FileLine line(std::move(source), path, 0, notes.sink());
    size_t taken = 0;
    for (; taken < kChars / 2; ++taken) {
      ASSERT_NE(line.rx_ready_at(0), kNever);
      line.rx_take();
    }
    fs::resize_file(path, row.cut_to);
    while (line.rx_ready_at(0) != kNever && taken <= kChars) {
      line.rx_take();
      ++taken;
    }
    EXPECT_LT(taken, kChars) << (recording ? "recording" : "raw");
    EXPECT_TRUE(line.ended());
    ASSERT_EQ(notes.lines.size(), 1u) << (recording ? "recording" : "raw");
    EXPECT_NE(notes.lines[0].find("cut short while it was being replayed"), std::string::npos) << notes.lines[0];
  }
  { std::error_code ignored; fs::remove_all(dir, ignored); }
}

}  // namespace
}  // namespace vpc

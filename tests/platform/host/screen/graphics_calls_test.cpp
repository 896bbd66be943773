// The graphics calls of the platform interface on a machine: each is an interrupt point
// first, taken whether or not the machine has something to attend to there, and counts as
// work for the idle rule; then it does what it says, with its own arguments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "driver_file.h"
#include "machine/machine.h"
#include "screen/graphics.h"
#include "pc/conio.h"
#include "pc/cpu.h"
#include "pc/graphics.h"
#include "pc/io.h"

namespace vpc {
namespace {

namespace fs = std::filesystem;

// What the IRQ 4 handler saw of the screen: the generation when it ran.
uint64_t g_seen_generation = 0;
int g_entries = 0;
void RecordingHandler() {
  Machine& m = current_machine();
  m.board().pic().set_input(4, false);
  g_seen_generation = m.screen().generation();
  ++g_entries;
  outportb(0x20, 0x20);
}

// A machine with graphics started from a driver file of its own.
class GraphicsCalls : public ::testing::Test {
 protected:
  GraphicsCalls() : machine(Clock::virtual_time()), bind(machine) {
    std::string t = (fs::temp_directory_path() / "gfxcalls.XXXXXX").string();
    dir_ = ::mkdtemp(t.data());
    std::vector<uint8_t> driver(kDriverFileMaxSize);
    driver.resize(driver_file_build(driver.data()));
    std::ofstream(dir_ / "SVGA256.BGI", std::ios::binary)
        .write(reinterpret_cast<const char*>(driver.data()), std::streamsize(driver.size()));
    g_entries = 0;
    dos_setvect(0x0C, isr_address(RecordingHandler));
    outportb(0x21, 0xE8);  // IRQ 4 unmasked
  }
  ~GraphicsCalls() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  void start() {
    int16_t driver = installuserdriver("SVGA256", nullptr), mode = 0;
    const std::string path = dir_.string();
    initgraph(&driver, &mode, path.c_str());
    ASSERT_EQ(graphresult(), grOk);
  }
  Machine machine;
  MachineBinding bind;

 private:
  fs::path dir_;
};

struct CallCase {
  const char* name;
  std::function<void()> call;  // one graphics call
  // What the call did, checked after it; empty when there is nothing to see.
  std::function<void(Machine&)> check;
  bool draws;                     // moves the screen's generation on
  std::function<void()> prepare;  // before each call; empty when nothing is
};

// Each call once with nothing to attend to (the usual way) and once with the alarm rung, so
// that the interrupt point attends before the call goes on.
struct PathCase {
  CallCase call;
  bool attended;
};

class EveryGraphicsCall : public GraphicsCalls, public ::testing::WithParamInterface<PathCase> {
 protected:
  // The call made the case's way: the machine time it took.
  Nanos call() {
    const CallCase& c = GetParam().call;
    if (c.prepare) c.prepare();
    if (GetParam().attended) machine.clock().ring_alarm();
    const Nanos t = machine.clock().now();
    c.call();
    return machine.clock().now() - t;
  }
};

TEST_P(EveryGraphicsCall, IsAnInterruptPointThatCountsAsWorkAndThenDoesItsJob) {
  ASSERT_NO_FATAL_FAILURE(start());
  const CallCase& c = GetParam().call;
  setcolor(42);

  // The clock moves on by one step.
  EXPECT_EQ(call(), machine.clock().step());
  if (c.check) c.check(machine);

  // A poll after it does not sleep; the poll after that, with nothing done, does.
  machine.scheduler().call_at(machine.clock().now() + 5 * kMilli, [] {});
  kbhit();
  kbhit();
  const Nanos at = machine.clock().now() + 5 * kMilli;
  machine.scheduler().call_at(at, [] {});
  call();
  const Nanos t = machine.clock().now();
  kbhit();
  EXPECT_LT(machine.clock().now() - t, kMicro) << "the poll after a graphics call slept";
  kbhit();
  EXPECT_GE(machine.clock().now(), at) << "an idle poll sleeps to the next deadline";

  // A pending interrupt is taken at the call, before the call changes anything.
  if (c.prepare) c.prepare();
  const uint64_t before = machine.screen().generation();
  machine.board().pic().set_input(4, true);
  c.call();
  EXPECT_EQ(g_entries, 1);
  EXPECT_EQ(g_seen_generation, before) << "the handler ran after the call's change";
  if (c.draws) {
    EXPECT_GT(machine.screen().generation(), before);
  }
  if (c.check) c.check(machine);
}

const CallCase kCalls[] = {
    {"putpixel", [] { putpixel(17, 93, 0x1C5); }, [](Machine& m) { EXPECT_EQ(m.screen().get(17, 93), 0xC5); }, true,
     nullptr},
    {"putpixel_off_the_screen", [] { putpixel(320, 93, 5); }, nullptr, false, nullptr},
    {"line", [] { line(30, 10, 30, 50); },
     [](Machine& m) {
       EXPECT_EQ(m.screen().get(30, 10), 42);
       EXPECT_EQ(m.screen().get(30, 50), 42);
       EXPECT_EQ(m.screen().get(30, 51), 0);
     },
     true, nullptr},
    {"setcolor", [] { setcolor(7); },
     [](Machine& m) {
       line(200, 0, 200, 0);  // the drawing colour shows in the next line
       EXPECT_EQ(m.screen().get(200, 0), 7);
       setcolor(42);
     },
     false, nullptr},
    {"setrgbpalette", [] { setrgbpalette(9, 1, 2, 3); },
     [](Machine& m) { EXPECT_EQ(m.screen().frame().palette[9], (std::array<uint8_t, 3>{1, 2, 3})); }, true, nullptr},
    {"graphresult", [] { EXPECT_EQ(graphresult(), grError); }, nullptr, false,
     [] { installuserdriver("", nullptr); }},  // leaves grError
    {"installuserdriver", [] { EXPECT_EQ(installuserdriver("svga256", nullptr), Graphics::kFirstUserDriver); },
     nullptr, false, nullptr},
};

std::vector<PathCase> every_path() {
  std::vector<PathCase> r;
  for (const CallCase& c : kCalls)
    for (bool attended : {false, true}) r.push_back({c, attended});
  return r;
}

INSTANTIATE_TEST_SUITE_P(Calls, EveryGraphicsCall, ::testing::ValuesIn(every_path()), [](const auto& info) {
  return std::string(info.param.call.name) + (info.param.attended ? "_attended" : "_usual");
});

// An exit asked for from outside ends the program at the graphics call's interrupt point:
// the pixel of that call is not drawn.
TEST_F(GraphicsCalls, AnExitRequestEndsTheProgramBeforeThePixel) {
  ASSERT_NO_FATAL_FAILURE(start());
  putpixel(1, 1, 3);
  machine.request_exit(4);
  const uint64_t before = machine.screen().generation();
  try {
    putpixel(2, 2, 3);
    ADD_FAILURE() << "no exit at the interrupt point";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.status, 4);
  }
  EXPECT_EQ(machine.screen().get(2, 2), 0);
  EXPECT_EQ(machine.screen().generation(), before);
  putpixel(2, 2, 3);
  EXPECT_EQ(machine.screen().get(2, 2), 3) << "the request is taken once";
}

}  // namespace
}  // namespace vpc

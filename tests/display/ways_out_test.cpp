// Every way out of the program gives back the graphics before the port, the port last of
// all on the failure path (after its message), and a key that ends the display is taken.
#include "display_fixture.h"

namespace displaytest {
namespace {

struct WayOut {
  const char* what;
  bool break_key;        // Ctrl-Break instead of a key
  bool graphics_fail;    // no driver file: the graphics start fails
  int status;
};

TEST_F(DisplayTest, EveryWayOutClosesTheGraphicsBeforeThePort) {
  for (const WayOut& w : {WayOut{"a key", false, false, 0}, WayOut{"Ctrl-Break", true, false, 0},
                          WayOut{"a failed graphics start", false, true, 1}}) {
    ResetProgramState();
    if (w.graphics_fail) std::remove("SVGA256.BGI");
    console.clear();
    bool graphics_at_close = true;
    size_t console_at_close = 0;
    int vector_sets = 0;
    // UartOpen takes IRQ 4's vector 0x0C and UartClose gives it back (INT 21h 25h): the
    // second time it is set is the close.
    machine.set_trace([&](const vpc::TraceEvent& e) {
      if (e.kind != vpc::TraceEvent::setvect || e.where != 0x0C || ++vector_sets != 2) return;
      graphics_at_close = machine.screen().graphics();
      console_at_close = console.size();
    });
    if (w.break_key)
      machine.keyboard().push_interrupt_key();
    else
      machine.keyboard().push_key('q');
    EXPECT_EQ(Run({"com1"}), w.status) << w.what;
    machine.set_trace(nullptr);
    EXPECT_EQ(vector_sets, 2) << w.what << ": the port was not given back once";
    EXPECT_FALSE(graphics_at_close) << w.what << ": the port was closed with the graphics still on";
    if (w.graphics_fail) {
      EXPECT_EQ(console_at_close, console.size()) << "the port was closed before the message";
    }
    if (!w.break_key && !w.graphics_fail) {
      EXPECT_FALSE(machine.keyboard().key_waiting()) << "the ending key was left";
    }
    EXPECT_FALSE(UartIsOpen()) << w.what;
  }
}

}  // namespace
}  // namespace displaytest

// A small machine for driver tests, with the driver's state put back to its program-start
// values before each test and every hardware and DOS access recorded.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "machine/machine.h"
#include "uart.h"
#include "uart_state.h"
#include "driver_state.h"

namespace drivertest {

using vpc::TraceEvent;

// Gives driver tests a virtual-time machine, the driver's variables at their start values, and
// short builders for the trace entries they expect. A test calls Record() just before the step it
// checks, then compares the trace with a list made by the builders.
inline TraceEvent In(uint16_t port, uint8_t v) { return {TraceEvent::in, port, v}; }
inline TraceEvent Out(uint16_t port, uint8_t v) { return {TraceEvent::out, port, v}; }
inline TraceEvent OutW(uint16_t port, uint16_t v) { return {TraceEvent::outw, port, v}; }
// The vector is packed with the segment in the upper half: F000:E040 becomes 0xF000E040.
inline TraceEvent GetVect(uint8_t n, far_ptr p) { return {TraceEvent::getvect, n, uint32_t(p.seg) << 16 | p.off}; }
inline TraceEvent SetVect(uint8_t n, far_ptr p) { return {TraceEvent::setvect, n, uint32_t(p.seg) << 16 | p.off}; }
inline TraceEvent Save(uint16_t f) { return {TraceEvent::irq_save, 0, f}; }
inline TraceEvent Restore(uint16_t f) { return {TraceEvent::irq_restore, 0, f}; }

class DriverTest : public ::testing::Test {
 protected:
  DriverTest() : machine(vpc::Clock::virtual_time()), bind(machine) { ResetDriverState(); }
  ~DriverTest() override { ResetDriverState(); }

  void Record() {
    // Starts afresh on each call, so indexes into the trace count from the latest Record().
    trace.clear();
    machine.set_trace([this](const TraceEvent& e) { trace.push_back(e); });
  }
  void StopRecording() { machine.set_trace(nullptr); }

  vpc::Machine machine;
  // Declared after machine, so it is set up later and released earlier.
  vpc::MachineBinding bind;
  std::vector<TraceEvent> trace;
};

}  // namespace drivertest

namespace vpc {
inline void PrintTo(const TraceEvent& e, std::ostream* os) {
  // Indexed by the event's kind, so the order must match the enumerators.
  static const char* kinds[] = {"in", "out", "getvect", "setvect", "irq_save", "irq_restore", "outw"};
  *os << kinds[e.kind] << "(" << std::hex << e.where << ", " << e.value << ")";
}
}  // namespace vpc

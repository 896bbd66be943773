// Makes the line a PC_COMn setting names.
#pragma once
#include <memory>

#include "base/line.h"
#include "machine/machine.h"
#include "settings.h"
#include "tap/tap.h"

namespace vpc {

// What the lines need to know of the program they are plugged into.
struct LineContext {
  int batch_len = 180;   // the program's batch length (sim's default channel count)
  std::string record;    // PC_RECORD: where to keep what COM1 receives, or empty
  Tap* tap = nullptr;    // PC_TAP: fed what the port the program opened receives
};

// Throws SettingError when the line cannot be had (missing file, busy port, bad option).
// A default setting (PC_COMn unset) gives `none` where the host port does not open.
std::unique_ptr<Line> make_line(const LineSpec& wanted, Machine& machine, const LineContext& context);

// The tap PC_TAP names (nullptr when unset); throws SettingError when it cannot listen.
std::unique_ptr<Tap> make_tap(const std::optional<LineSpec>& wanted);

}  // namespace vpc

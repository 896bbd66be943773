// Makes the line a PC_COMn setting names.
#pragma once
#include <memory>

#include "base/line.h"
#include "machine/machine.h"
#include "pc/variants.h"
#include "settings.h"
#include "tap/tap.h"

namespace vpc {

class Capture;
class CapturePiece;

// What the lines need to know of the program they are plugged into.
struct LineContext {
  int batch_len = pc_default_variant.batch_len;  // the program's batch length (sim's default channel count)
  Tap* tap = nullptr;  // PC_TAP: fed what the port the program opened receives
};

// Throws SettingError when the line cannot be had (missing file, busy port, bad option).
// A default setting (PC_COMn unset) gives `none` where the host port does not open.
std::unique_ptr<Line> make_line(const LineSpec& wanted, Machine& machine, const LineContext& context);

// PC_RECORD: COMn's line passing through `capture`, which keeps the first port the program
// opens (its receiver interrupt enabled and OUT2 set), whichever that is.
std::unique_ptr<Line> record_line(int n, std::unique_ptr<Line> line, Machine& machine,
                                  std::shared_ptr<Capture> capture);

// Throws SettingError naming PC_RECORD when `recording` would write over a file a line replays.
void check_not_replayed(const std::array<LineSpec, 4>& com, const CapturePiece& recording);

// The tap PC_TAP names (nullptr when unset); throws SettingError when it cannot listen.
std::unique_ptr<Tap> make_tap(const std::optional<LineSpec>& wanted);

}  // namespace vpc

// Points in time and durations as users write them, for the replay's starting point and the
// recordings tool. All wall-clock times are UTC, as ns since 1970-01-01T00:00:00Z.
#pragma once
#include <optional>
#include <string>

#include "base/clock.h"

namespace vpc {

// "90s", "1h30m", "2d", "250ms", "0.5s"; nullopt when it is none.
std::optional<Nanos> parse_duration(const std::string& text);
// "2026-12-25T01:30:00Z" (also with a fraction of a second, a space for the T, without the
// seconds, or a date alone), "01:30" or "01:30:15" (that time of day, on the day of `start`
// or the first such time after it), or an offset from `start`: "+90s", "+1h30m".
std::optional<Nanos> parse_when(const std::string& text, Nanos start);
// What parse_when takes, for messages.
constexpr const char* kWhenHelp = "say 2026-12-25T01:30:00Z (UTC), 01:30 (that time of day, UTC) or +1h30m (after the start)";
// "2026-12-25T01:30:00.123Z", with `digits` (0 to 9) of the fraction.
std::string format_wall(Nanos wall, int digits = 3);

}  // namespace vpc

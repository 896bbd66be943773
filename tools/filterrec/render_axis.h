// The time axis of a rendered picture: ticks at round times of the clock (UTC), their step
// chosen from how much time a pixel stands for, and their labels.
#pragma once
#include <string>

#include "recording_file.h"

namespace filterrec {

// The shortest step of 1, 2, 5, 10, 20, 50, 100, 200 or 500 ms, 1, 2, 5, 10, 15 or 30 s,
// 1, 2, 5, 10, 15 or 30 min, 1, 2, 3, 6 or 12 h, 1, 2 or 7 days (then doubling) whose
// labels, at `ns_per_pixel`, stand apart by at least their own width and a gap.
Nanos tick_step(double ns_per_pixel);
// The first tick at or after `t`: a multiple of `step` since 1970-01-01 UTC (of a week's
// multiple since Monday 1970-01-05).
Nanos first_tick(Nanos t, Nanos step);
// The time of day of a tick: "HH:MM" for steps of whole minutes, "HH:MM:SS" for whole
// seconds, with as many digits of the second's fraction as the step needs below that.
std::string tick_label(Nanos t, Nanos step);
// "2026-12-25" (UTC).
std::string date_label(Nanos t);
// "2026-12-25 01:30:00" with `digits` of the second's fraction (0 to 9).
std::string time_label(Nanos t, int digits);

}  // namespace filterrec

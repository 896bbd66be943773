#include "render_axis.h"

#include <algorithm>
#include <iterator>

#include "screen/font.h"

namespace filterrec {

namespace font = vpc::font;

namespace {

constexpr Nanos kMs = vpc::kMilli, kS = vpc::kSecond, kMin = 60 * kS, kH = 60 * kMin, kDay = 24 * kH;
constexpr Nanos kSteps[] = {1 * kMs,   2 * kMs,  5 * kMs,   10 * kMs,  20 * kMs,  50 * kMs, 100 * kMs, 200 * kMs,
                            500 * kMs, 1 * kS,   2 * kS,    5 * kS,    10 * kS,   15 * kS,  30 * kS,   1 * kMin,
                            2 * kMin,  5 * kMin, 10 * kMin, 15 * kMin, 30 * kMin, 1 * kH,   2 * kH,    3 * kH,
                            6 * kH,    12 * kH,  1 * kDay,  2 * kDay,  7 * kDay};
constexpr Nanos kMonday = 4 * kDay;  // 1970-01-01 was a Thursday

Nanos floor_div(Nanos a, Nanos b) { return a / b - (a % b < 0); }

int fraction_digits(Nanos step) {
  if (step % kS == 0) return 0;
  int digits = 1;
  for (Nanos unit = 100 * kMs; step % unit != 0 && digits < 9; unit /= 10) ++digits;
  return digits;
}

// The pixels a step's labels need between two ticks: the label and a gap; a date under
// every label once the step is a day or more.
int spacing(Nanos step) {
  int label = font::text_width(tick_label(0, step));
  if (step >= kDay) label = std::max(label, font::text_width(date_label(0)));
  return label + 16;
}

}  // namespace

Nanos tick_step(double ns_per_pixel) {
  for (Nanos step : kSteps)
    if (double(step) >= ns_per_pixel * spacing(step)) return step;
  Nanos step = kSteps[std::size(kSteps) - 1];
  while (double(step) < ns_per_pixel * spacing(step) && step < (Nanos(1) << 60)) step *= 2;
  return step;
}

Nanos first_tick(Nanos t, Nanos step) {
  Nanos origin = step % (7 * kDay) == 0 ? kMonday : 0;
  Nanos k = floor_div(t - origin, step);
  Nanos tick = origin + k * step;
  return tick < t ? tick + step : tick;
}

std::string tick_label(Nanos t, Nanos step) {
  // format_wall: "YYYY-MM-DDTHH:MM:SS[.fff]Z"; the time of day starts after the T.
  int digits = fraction_digits(step);
  std::string s = format_wall(t, digits);
  std::string day = s.substr(s.find('T') + 1);
  day.pop_back();
  if (step % kMin == 0) day.resize(5);
  return day;
}

std::string date_label(Nanos t) {
  std::string s = format_wall(t, 0);
  return s.substr(0, s.find('T'));
}

std::string time_label(Nanos t, int digits) {
  std::string s = format_wall(t, digits);
  s[s.find('T')] = ' ';
  s.pop_back();
  return s;
}

}  // namespace filterrec

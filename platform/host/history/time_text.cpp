/*
 * Turns the times and durations a user types into Nanos, and a wall-clock time back into text.
 * parse_when is the broad entry: it hands offsets to parse_duration, times of day to time_of_day
 * and dates to days_from_civil, with digits reading the fixed-width fields. Input that matches no
 * form gives nullopt without a reason, so the caller has to word the message. Nothing here keeps
 * state, and the host's time zone plays no part.
 */
#include "history/time_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vpc {

namespace {

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so that a leap day comes last in its year and shifts no other month.
  // 1970-01-01 becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 +
  // 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

bool digits(const std::string& s, size_t at, size_t n, int& v) {
  if (at + n > s.size()) return false;
  v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return true;
}

// "HH:MM[:SS[.fff]]" from `at` to the end of `s` (or before a final 'Z'); ns of the day.
bool time_of_day(const std::string& s, size_t at, Nanos& ns) {
  int h, m, sec = 0;
  std::string t = s.substr(at);
  if (!t.empty() && t.back() == 'Z') t.pop_back();
  // digits vouches for the first two characters only, so the size test must come before t[2] is
  // read.
  if (!digits(t, 0, 2, h) || t.size() < 5 || t[2] != ':' || !digits(t, 3, 2, m) || h > 23 || m > 59) return false;
  Nanos frac = 0;
  if (t.size() > 5) {
    if (t[5] != ':' || !digits(t, 6, 2, sec) || sec > 59) return false;
    if (t.size() > 8) {
      if (t[8] != '.' || t.size() == 9 || t.size() > 18) return false;
      // The first digit after the point is worth 10^8 ns, so .25 gives 250000000; nine digits
      // reach single ns.
      Nanos scale = 100000000;
      for (size_t i = 9; i < t.size(); ++i, scale /= 10) {
        if (t[i] < '0' || t[i] > '9') return false;
        frac += (t[i] - '0') * scale;
      }
    }
  }
  ns = (Nanos(h) * 3600 + m * 60 + sec) * kSecond + frac;
  return true;
}

}  // namespace

std::optional<Nanos> parse_duration(const std::string& text) {
  if (text.empty()) return std::nullopt;
  Nanos total = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == '.')) ++j;
    if (j == i || j - i > 15) return std::nullopt;
    double value = std::strtod(text.substr(i, j - i).c_str(), nullptr);
    size_t k = j;
    while (k < text.size() && std::isalpha(static_cast<unsigned char>(text[k]))) ++k;
    std::string unit = text.substr(j, k - j);
    double scale;
    if (unit == "ms") scale = 1e6;
    else if (unit == "s") scale = 1e9;
    else if (unit == "m") scale = 60e9;
    else if (unit == "h") scale = 3600e9;
    else if (unit == "d") scale = 86400e9;
    else return std::nullopt;
    double ns = value * scale;
    if (ns > 1e18) return std::nullopt;
    // Rounds each part to the nearest ns; 1h30m adds 3600e9 and 1800e9.
    total += Nanos(ns + 0.5);
    i = k;
  }
  return total;
}

std::optional<Nanos> parse_when(const std::string& text, Nanos start) {
  if (!text.empty() && text[0] == '+') {
    auto d = parse_duration(text.substr(1));
    if (!d) return std::nullopt;
    return start + *d;
  }
  Nanos day_ns;
  // A time of day: that time on the day of `start`, or the first after it.
  if (text.size() >= 5 && text[2] == ':' && time_of_day(text, 0, day_ns)) {
    Nanos day = start / (86400 * kSecond) * (86400 * kSecond);
    Nanos t = day + day_ns;
    // With a start at 23:00, 01:30 lies before it and moves to the next day; a time equal to start
    // stays.
    if (t < start) t += 86400 * kSecond;
    return t;
  }
  int y, mo, d;
  if (digits(text, 0, 4, y) && text.size() >= 10 && text[4] == '-' && digits(text, 5, 2, mo) && text[7] == '-' &&
      digits(text, 8, 2, d) && mo >= 1 && mo <= 12 && d >= 1 && d <= 31) {
    Nanos date = days_from_civil(y, unsigned(mo), unsigned(d)) * 86400 * kSecond;
    if (text.size() == 10 || (text.size() == 11 && text[10] == 'Z')) return date;
    if ((text[10] == 'T' || text[10] == ' ') && time_of_day(text, 11, day_ns)) return date + day_ns;
  }
  return std::nullopt;
}

std::string format_wall(Nanos wall, int digits_wanted) {
  Nanos secs = wall / kSecond, ns = wall % kSecond;
  // Division cuts towards 0, so a time before 1970 leaves a negative remainder: -1 ns becomes
  // second -1 and 999999999 ns.
  if (ns < 0) {
    ns += kSecond;
    --secs;
  }
  time_t t = time_t(secs);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string s = buf;
  if (digits_wanted > 0) {
    char frac[16];
    // All nine digits are written with leading zeros and then cut, so the fraction is never
    // rounded up into the next second.
    std::snprintf(frac, sizeof frac, "%09lld", static_cast<long long>(ns));
    s += '.';
    s.append(frac, size_t(std::min(digits_wanted, 9)));
  }
  return s + "Z";
}

}  // namespace vpc

#include "recording_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/setting_error.h"

namespace filterrec {

RecordingFile::RecordingFile(const std::string& path) : path_(path) {
  if (path == "-") {
    fd_ = vpc::FileDescriptor(::dup(0));
  } else {
    fd_ = vpc::FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  }
  if (!fd_) {
    int e = errno;
    throw ToolError{vpc::quoted(path) + (e == ENOENT ? ": no such file" : ": " + std::string(std::strerror(e)))};
  }
  struct stat st {};
  if (fstat(fd_.get(), &st) == 0 && S_ISDIR(st.st_mode)) throw ToolError{vpc::quoted(path) + " is a directory"};
  for (;;) {
    auto s = decoder_.read_header();
    if (s == vpc::RecordingDecoder::Status::record) break;
    if (s == vpc::RecordingDecoder::Status::damaged || !more(s))
      throw ToolError{vpc::quoted(path) + ": " + decoder_.problem()};
  }
}

bool RecordingFile::more(vpc::RecordingDecoder::Status s) {
  if (s != vpc::RecordingDecoder::Status::need_more || eof_) return false;
  uint8_t buf[1 << 16];
  for (;;) {
    ssize_t r = ::read(fd_.get(), buf, sizeof buf);
    if (r > 0) {
      decoder_.feed(buf, size_t(r));
      return true;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw ToolError{vpc::quoted(path_) + ": " + std::strerror(errno)};
    eof_ = true;
    decoder_.end_of_input();
    return true;
  }
}

int parse_program(const std::string& text, const RecordingHeader& header) {
  if (text.empty()) return header.batch_len ? header.batch_len : 180;
  if (text == "orvane") return 180;
  if (text == "dunvel") return 32;
  if (!text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos) {
    int n = std::stoi(text);
    if (n >= 1 && n <= vpc::BatchFramer::kMaxBatchLen) return n;
  }
  throw ToolError{"--program: " + vpc::quoted(text) + " is neither orvane, dunvel nor a batch length from 1 to 255"};
}

namespace {

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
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
  if (!digits(t, 0, 2, h) || t.size() < 5 || t[2] != ':' || !digits(t, 3, 2, m) || h > 23 || m > 59) return false;
  Nanos frac = 0;
  if (t.size() > 5) {
    if (t[5] != ':' || !digits(t, 6, 2, sec) || sec > 59) return false;
    if (t.size() > 8) {
      if (t[8] != '.' || t.size() == 9 || t.size() > 18) return false;
      Nanos scale = 100000000;
      for (size_t i = 9; i < t.size(); ++i, scale /= 10) {
        if (t[i] < '0' || t[i] > '9') return false;
        frac += (t[i] - '0') * scale;
      }
    }
  }
  ns = (Nanos(h) * 3600 + m * 60 + sec) * vpc::kSecond + frac;
  return true;
}

}  // namespace

Nanos parse_duration(const std::string& text, const std::string& what) {
  auto bad = [&] {
    return ToolError{what + ": " + vpc::quoted(text) + " is no duration (say 90s, 1h30m, 2d, 250ms or 0.5s)"};
  };
  if (text.empty()) throw bad();
  Nanos total = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == '.')) ++j;
    if (j == i || j - i > 15) throw bad();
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
    else throw bad();
    double ns = value * scale;
    if (ns > 1e18) throw bad();
    total += Nanos(ns + 0.5);
    i = k;
  }
  return total;
}

Nanos parse_when(const std::string& text, Nanos start, const std::string& what) {
  if (!text.empty() && text[0] == '+') return start + parse_duration(text.substr(1), what);
  Nanos day_ns;
  // A time of day: that time on the day of `start`, or the first after it.
  if (text.size() >= 5 && text[2] == ':' && time_of_day(text, 0, day_ns)) {
    Nanos day = start / (86400 * vpc::kSecond) * (86400 * vpc::kSecond);
    Nanos t = day + day_ns;
    if (t < start) t += 86400 * vpc::kSecond;
    return t;
  }
  int y, mo, d;
  if (digits(text, 0, 4, y) && text.size() >= 10 && text[4] == '-' && digits(text, 5, 2, mo) && text[7] == '-' &&
      digits(text, 8, 2, d) && mo >= 1 && mo <= 12 && d >= 1 && d <= 31) {
    Nanos date = days_from_civil(y, unsigned(mo), unsigned(d)) * 86400 * vpc::kSecond;
    if (text.size() == 10 || (text.size() == 11 && text[10] == 'Z')) return date;
    if ((text[10] == 'T' || text[10] == ' ') && time_of_day(text, 11, day_ns)) return date + day_ns;
  }
  throw ToolError{what + ": " + vpc::quoted(text) +
                  " is no time: say 2026-12-25T01:30:00Z (UTC), 01:30 (that time of day, UTC) or +1h30m (after the start)"};
}

std::string format_wall(Nanos wall, int digits_wanted) {
  Nanos secs = wall / vpc::kSecond, ns = wall % vpc::kSecond;
  if (ns < 0) {
    ns += vpc::kSecond;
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
    std::snprintf(frac, sizeof frac, "%09lld", static_cast<long long>(ns));
    s += '.';
    s.append(frac, size_t(std::min(digits_wanted, 9)));
  }
  return s + "Z";
}

}  // namespace filterrec

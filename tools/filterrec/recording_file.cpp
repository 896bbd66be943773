/*
 * Feeds the bytes of a file or of standard input to a decoder on demand, and turns command-line
 * texts into batch lengths, durations and times. The constructor loops until the decoder has the
 * whole header, so a constructed object has one to give. After that, decoding methods ask the
 * decoder first and call more() for bytes only when it runs dry. Signals travel through one flag:
 * the handler sets it and check_interrupted() turns it into an exception before a read.
 */
#include "recording_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/setting_error.h"
#include "history/time_text.h"

namespace filterrec {

namespace {

// The signal that asked the tool to stop, 0 while none has.
volatile std::sig_atomic_t g_stop_signal = 0;
// Only stores the number, since a handler may neither throw nor allocate; check_interrupted() does
// the throwing in the normal flow.
void on_stop_signal(int sig) { g_stop_signal = sig; }

constexpr size_t kReadSize = 1 << 18;

}  // namespace

void stop_on_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;  // without SA_RESTART: a read waiting on a pipe returns
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    // One the tool was started with ignored stays so (nohup, a background job's SIGINT).
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

void check_interrupted() {
  if (int sig = g_stop_signal) throw ToolError{"interrupted", 128 + sig};
}

RecordingFile::RecordingFile(const std::string& path) : path_(path) {
  if (path == "-") {
    // Duplicated, so that fd_ holds a descriptor of its own and not descriptor 0 itself.
    fd_ = vpc::FileDescriptor(::fcntl(0, F_DUPFD_CLOEXEC, 0));
  } else {
    fd_ = vpc::FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  }
  if (!fd_) {
    // Saved first, because building the message may change errno.
    int e = errno;
    throw ToolError{vpc::quoted(path) + (e == ENOENT ? ": no such file" : ": " + std::string(std::strerror(e)))};
  }
  struct stat st {};
  if (fstat(fd_.get(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw ToolError{vpc::quoted(path) + " is a directory"};
    id_ = FileId{st.st_dev, st.st_ino};
  }
  for (;;) {
    auto s = decoder_.read_header();
    if (s == vpc::RecordingDecoder::Status::record) break;
    if (s == vpc::RecordingDecoder::Status::damaged || !more(s))
      throw ToolError{vpc::quoted(path) + ": " + decoder_.problem()};
  }
}

bool RecordingFile::more(vpc::RecordingDecoder::Status s) {
  if (s != vpc::RecordingDecoder::Status::need_more || eof_) return false;
  uint8_t buf[kReadSize];
  for (;;) {
    check_interrupted();
    ssize_t r = ::read(fd_.get(), buf, sizeof buf);
    if (r > 0) {
      decoder_.feed(buf, size_t(r));
      return true;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw ToolError{vpc::quoted(path_) + ": " + std::strerror(errno)};
    // The end still returns true once, so that the caller asks the decoder again now that it knows
    // no more is coming; the next need_more then meets eof_ and gets false.
    eof_ = true;
    decoder_.end_of_input();
    return true;
  }
}

int parse_program(const std::string& text, const RecordingHeader& header) {
  if (text.empty()) return header.batch_len ? header.batch_len : 180;
  if (text == "orvane") return 180;
  if (text == "dunvel") return 32;
  // At most three digits keeps stoi in range; 0 and 256 pass this test and fail the next one.
  if (text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos) {
    int n = std::stoi(text);
    if (n >= 1 && n <= vpc::BatchFramer::kMaxBatchLen) return n;
  }
  throw ToolError{"--program: " + vpc::quoted(text) + " is neither orvane, dunvel nor a batch length from 1 to 255"};
}

Nanos parse_duration(const std::string& text, const std::string& what) {
  if (auto d = vpc::parse_duration(text)) return *d;
  throw ToolError{what + ": " + vpc::quoted(text) + " is no duration (say 90s, 1h30m, 2d, 250ms or 0.5s)"};
}

Nanos parse_when(const std::string& text, Nanos start, const std::string& what) {
  if (auto t = vpc::parse_when(text, start)) return *t;
  throw ToolError{what + ": " + vpc::quoted(text) + " is no time: " + vpc::kWhenHelp};
}

std::string format_wall(Nanos wall, int digits) { return vpc::format_wall(wall, digits); }

std::string format_duration(Nanos d) {
  if (d < 0) return "-" + format_duration(-d);
  auto two = [](uint64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  const uint64_t ms = uint64_t(d / vpc::kMilli), s = ms / 1000;
  // 90061500 ms is s = 90061, which gives 1 day, 25 % 24 = 1 hour, 1 minute and 1 second:
  // "1d01h01m01.500s".
  const uint64_t days = s / 86400, h = s / 3600 % 24, m = s / 60 % 60, sec = s % 60;
  std::string out;
  if (days > 0) out = std::to_string(days) + "d" + two(h) + "h" + two(m) + "m" + two(sec);
  else if (h > 0) out = std::to_string(h) + "h" + two(m) + "m" + two(sec);
  else if (m > 0) out = std::to_string(m) + "m" + two(sec);
  else out = std::to_string(sec);
  char frac[8];
  std::snprintf(frac, sizeof frac, ".%03u", unsigned(ms % 1000));
  return out + frac + "s";
}

}  // namespace filterrec

/*
 * Builds each note as a single line and sends it to standard error, after finding out whether that
 * stream needs a time in front.
 */
#include "base/notes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/setting_error.h"

namespace vpc {

namespace {

// Standard error is a terminal, or the stream the journal gave this process.
bool times_kept_elsewhere() {
  if (::isatty(2)) return true;
  const char* journal = std::getenv("JOURNAL_STREAM");  // "DEVICE:INODE"
  struct stat st {};
  if (!journal || ::fstat(2, &st) != 0) return false;
  unsigned long long dev = 0, ino = 0;
  // Both numbers must match: the variable can be inherited by a process whose standard error was
  // since redirected.
  return std::sscanf(journal, "%llu:%llu", &dev, &ino) == 2 && dev == st.st_dev && ino == st.st_ino;
}

}  // namespace

std::string note_prefix() {
  // Worked out at the first call and kept for the whole run; initialising a function's static is
  // thread-safe.
  static const bool plain = times_kept_elsewhere();
  if (plain) return "";
  time_t now = std::time(nullptr);
  struct tm tm {};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ ", &tm);
  return buf;
}

void write_note(const std::string& text) {
  std::string line = note_prefix() + one_line(text) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace vpc

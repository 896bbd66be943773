// A file the virtual PC was asked to write (PC_RECORD, PC_SCREENSHOT, PC_LATENCY).
//
// What the path names decides how it is written:
// - a regular file, or nothing (also at the end of a symlink): a temporary file is made
//   beside the final file when the output is opened and renamed over it by finish(), so the
//   old file stays whole until then, and stays as it was when the run fails to start or the
//   output is dropped unfinished. A symlink stays a symlink; its target gets the new file.
//   An existing file's permission bits are kept.
// - a FIFO: opened for writing as it is, without waiting; refused when nothing reads it
//   (the reader has to be started first), so opening never hangs.
// - a character device or anything else that opens for writing: opened as it is, never
//   truncated or replaced.
// - a directory, or a place that cannot be written: refused.
// Every failure to write is told on standard error as it happens, once, naming the
// setting; from then on nothing more is written and failed() is true.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/fd.h"

namespace vpc {

class OutputFile {
 public:
  // Throws SettingError{setting, ...} when `path` cannot be written.
  static std::unique_ptr<OutputFile> open(const std::string& setting, const std::string& path);
  ~OutputFile();  // unfinished: the temporary file goes, the target stays as it was
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const void* data, size_t n);
  // Writes out what is buffered and puts the file in place. `keep_partial`: a regular file
  // that failed part-way still replaces the target with what was written before the failure
  // (a recording keeps what it holds); otherwise a failed file leaves the target alone.
  // False when anything failed. Once only.
  bool finish(bool keep_partial = false);
  // The run did not start: nothing is put in place (a regular file's target stays as it
  // was), and finish() does nothing from here on.
  void abandon();
  bool failed() const { return failed_; }
  const std::string& path() const { return path_; }
  // The file the output ends up in, when it exists now (device and inode), for the check
  // that an output is not also an input.
  bool names_file(dev_t dev, ino_t ino) const { return target_exists_ && dev == dev_ && ino == ino_; }

 private:
  OutputFile(std::string setting, std::string path) : setting_(std::move(setting)), path_(std::move(path)) {}
  void flush();
  void fail(const std::string& what, int error);

  std::string setting_, path_;
  std::string final_;  // regular file: where the temporary file is renamed to
  std::string temp_;   // regular file: the temporary file beside it, empty otherwise
  FileDescriptor fd_;
  std::vector<char> buffer_;
  bool failed_ = false, finished_ = false;
  bool target_exists_ = false;
  dev_t dev_{};
  ino_t ino_{};
};

// Status of a run in which an output could not be written in full (a status of 0 becomes
// this; any other status stays as it is).
constexpr int kOutputFailedStatus = 4;

}  // namespace vpc

// The files the tool writes (cut, cat, export, render).
//
// What the path names decides how it is written:
// - "-": standard output, as it comes; refused for a binary output when it is a terminal.
// - a regular file, or nothing (also at the end of a symlink): a temporary file is made
//   beside the final file (".NAME.XXXXXX") and renamed over it by finish(), so the old file
//   stays whole until then, and stays as it was when anything fails or the output is
//   dropped unfinished (the temporary file goes with the object). A symlink stays a
//   symlink; its target gets the new file. An existing file's permission bits are kept.
// - a FIFO (only when something reads it: opening never waits) or a device such as
//   /dev/null: written as it is.
// - a directory, a place that cannot be written, or a file that is one of the inputs (the
//   same device and inode, under whatever name or link): refused.
// Every failure throws ToolError, one line naming the output.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "recording_file.h"

namespace filterrec {

// The file `path` names ("-": what standard input reads from), when there is one.
std::optional<FileId> file_id(const std::string& path);

class OutputTarget {
 public:
  // Throws ToolError when `path` cannot be written or names one of `inputs`.
  OutputTarget(const std::string& path, const std::vector<FileId>& inputs, bool binary = true);
  ~OutputTarget();  // unfinished: the temporary file goes, the target stays as it was
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;

  // Buffered; throws ToolError when the bytes cannot be written.
  void write(const void* data, size_t n) {
    if (n > buffer_.size() - used_) return write_slow(data, n);
    __builtin_memcpy(buffer_.data() + used_, data, n);
    used_ += n;
  }
  void write(const std::vector<uint8_t>& bytes) { write(bytes.data(), bytes.size()); }
  // Only a regular file (written through its temporary file) can be patched.
  bool seekable() const { return !temp_.empty(); }
  // Writes `n` bytes at `offset` over what was written there (seekable only).
  void patch(uint64_t offset, const void* data, size_t n);
  // Writes out what is buffered, puts it on the disk and the file in place. Once only;
  // throws ToolError.
  void finish();
  const std::string& path() const { return path_; }

 private:
  void open_in_place(const std::string& why_not_regular);
  void open_temporary(bool exists, unsigned mode);
  void write_slow(const void* data, size_t n);
  void write_through(const void* data, size_t n);
  void flush();
  [[noreturn]] void fail(const std::string& what, int error);

  std::string path_;
  std::string final_, temp_;  // a regular file: where it goes, and where it grows
  vpc::FileDescriptor owned_;
  int fd_ = -1;  // owned_, or standard output
  bool finished_ = false;
  std::vector<char> buffer_;
  size_t used_ = 0;
};

}  // namespace filterrec

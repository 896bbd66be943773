// The files export and render write: a regular file is written as a temporary file beside
// it and renamed over it at the end, so that the old file stays whole until then and a
// failed run leaves it as it was; "-" is standard output; a FIFO or a device is written as
// it is. An output that names the input is refused.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "recording_file.h"

namespace filterrec {

class Output {
 public:
  // Throws ToolError when `path` cannot be written or names the recording `input` reads.
  Output(const std::string& path, const std::string& input);
  ~Output();  // unfinished: the temporary file goes, the target stays as it was
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Only a regular file (written through its temporary file) can be patched.
  bool seekable() const { return !temp_.empty(); }
  // Buffered; throws ToolError when the bytes cannot be written.
  void write(const void* data, size_t n) {
    if (n > kBuffer - used_) {
      flush();
      if (n >= kBuffer) return write_through(data, n);
    }
    __builtin_memcpy(buffer_.data() + used_, data, n);
    used_ += n;
  }
  // Writes `n` bytes at `offset` over what was written there (seekable only).
  void patch(uint64_t offset, const void* data, size_t n);
  // Writes out what is buffered and puts the file in place. Throws ToolError.
  void finish();
  const std::string& path() const { return path_; }

 private:
  static constexpr size_t kBuffer = 1 << 20;
  void flush();
  void write_through(const void* data, size_t n);
  [[noreturn]] void fail(const std::string& what, int error);

  std::string path_, final_, temp_;
  int fd_ = -1;
  bool own_fd_ = false, finished_ = false;
  std::vector<char> buffer_;
  size_t used_ = 0;
};

}  // namespace filterrec

// PC_RECORD: a capture of what the opened port receives, written in place as it comes.
//
// - Each wall-clock second's characters go out as one block once the second is over, and a
//   thread of the capture's own asks the kernel once a second to put what was written on
//   the disk (fdatasync): a capture that is killed loses at most the second it was in, one
//   whose machine loses power about two.
// - An existing recording at the path is replaced only once the new one has data of its
//   own: until its first block the new recording grows in a hidden file beside it, which
//   then takes its place. A run that receives nothing leaves the old file as it was.
// - The path may name the time (strftime's %Y %m %d %H %M %S %j %F %T %s and %%, UTC, in the
//   file's name only) and the capture may rotate: by time, at every whole multiple of the
//   period since 1970 UTC (1h: on the hour), and/or by size, after the block that takes a
//   piece past it. Each piece is a complete recording whose start is its first boundary;
//   every character goes to exactly one piece.
// - A write that fails (a full disk) ends the capture: the file is cut back to its last
//   whole block, one line on standard error says so, failed() is true from then on.
#pragma once
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "history/recording_format.h"

namespace vpc {

struct CapturePlan {
  std::string pattern;       // the path, perhaps with time fields
  Nanos rotate_every = 0;    // 0: not by time
  uint64_t rotate_bytes = 0; // 0: not by size
};

// PC_RECORD_ROTATE: "1h", "30m", "1d", "90s", "100M" (K, M, G: powers of 1024), or a time and
// a size joined by a comma ("1d,1G"). Checks that the pattern names pieces apart: with a
// time the pattern needs fields at least as fine as the period (and whole multiples of
// them), with a size it needs the seconds. Empty `error` when fine.
void parse_rotation(const std::string& text, CapturePlan& plan, std::string& error);
// Checks the pattern's fields; empty `error` when fine.
void check_pattern(const std::string& pattern, std::string& error);
// The file name for a piece that starts at `wall` (ns since 1970 UTC).
std::string piece_path(const std::string& pattern, Nanos wall);

// Puts written data on the disk once a second, on a thread of its own.
class DiskSync {
 public:
  DiskSync();
  ~DiskSync();  // syncs what is left, then ends the thread
  DiskSync(const DiskSync&) = delete;
  DiskSync& operator=(const DiskSync&) = delete;
  // `fd` has new data; it is kept open until it has been synced.
  void written(std::shared_ptr<FileDescriptor> fd);

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<FileDescriptor>> dirty_;
  bool stop_ = false;
  std::thread thread_;
};

// One piece: a file written in place, or a hidden file that takes the place of an existing
// one with its first block.
class CapturePiece {
 public:
  // Throws SettingError("PC_RECORD", ...) when `path` cannot be written.
  CapturePiece(const std::string& path, const std::vector<uint8_t>& header);
  ~CapturePiece();  // a hidden file that never took its place goes
  CapturePiece(const CapturePiece&) = delete;
  CapturePiece& operator=(const CapturePiece&) = delete;
  // A whole block; false when it could not be written (`error` says why; the file is cut
  // back to its last whole block).
  bool write_block(const std::vector<uint8_t>& block, std::string& error);
  // The header written again in place (the port became known), before the first block.
  bool rewrite_header(const std::vector<uint8_t>& header, std::string& error);
  // The run did not start: a file this piece made goes, an existing one stays as it was.
  void abandon();
  uint64_t size() const { return size_; }
  // The path as it was named (for messages).
  const std::string& path() const { return named_; }
  std::shared_ptr<FileDescriptor> fd() const { return fd_; }
  bool names_file(dev_t dev, ino_t ino) const;

 private:
  bool write_all(const uint8_t* p, size_t n, std::string& error);
  std::string named_;  // the path as named
  std::string path_;   // where the recording ends up (a symlink followed)
  std::string temp_;   // the hidden file, while it has not taken the place of the old one
  bool made_ = false;  // this piece created `path_` (nothing was there)
  bool regular_ = true;
  std::shared_ptr<FileDescriptor> fd_;
  uint64_t size_ = 0;
  mode_t mode_ = 0;
};

class Capture {
 public:
  // `wall_start`: the wall-clock time (ns since 1970 UTC) of time 0 of the records added.
  // Opens the first piece; throws SettingError("PC_RECORD", ...).
  Capture(CapturePlan plan, Nanos wall_start, uint16_t batch_len);
  ~Capture();
  // A character the port received (time from the capture's start, in order).
  void add(const Record& r) {
    // Most characters join the block of the one before: nothing else to do for them.
    if (r.time < same_block_until_ && cutter_->add_to_pending(Record{r.time + to_piece_, r.c, r.divisor})) return;
    add_slowly(r);
  }
  // The time (from the capture's start) by which the pending block should be written;
  // kNever when nothing is pending.
  Nanos flush_due() const { return flush_due_; }
  // Writes the pending block.
  void flush();
  // The run has ended: everything pending is written. False when anything failed.
  bool finish();
  void abandon();
  bool failed() const { return failed_; }
  // Called once, on the main thread, when a write has failed.
  void on_failure(std::function<void()> f) { on_failure_ = std::move(f); }
  // The capture keeps one port: the first to claim it (COM1..COM4) has it for good.
  bool claim(int port) {
    if (port_ == 0) {
      port_ = port;
      header_.port = uint8_t(port);
      header_stale_ = true;
    }
    return port_ == port;
  }
  bool claim_held_by(int port) const { return port_ == port; }
  const CapturePiece* piece() const { return piece_.get(); }

 private:
  void add_slowly(const Record& r);
  void write_pending();
  // After every change of the pending block or the piece: flush_due_, same_block_until_.
  void note_pending();
  void open_piece(Nanos piece_wall_start);
  void fail(const std::string& error);

  CapturePlan plan_;
  Nanos wall0_;
  RecordingHeader header_;
  int port_ = 0;
  DiskSync sync_;
  std::unique_ptr<CapturePiece> piece_;
  std::unique_ptr<BlockCutter> cutter_;
  Nanos next_boundary_ = kNever;  // the wall-clock time the next piece by time begins at
  Nanos flush_due_ = kNever;
  Nanos same_block_until_ = kNever - 1;  // before this time a character joins the pending block
  Nanos to_piece_ = 0;                   // a time of the capture as a time of the piece
  bool rotate_for_size_ = false;
  bool failed_ = false, finished_ = false;
  bool header_stale_ = false;  // the piece's header lacks the port claimed since
  std::vector<uint8_t> out_;
  std::function<void()> on_failure_;
};

}  // namespace vpc

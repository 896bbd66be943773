// The common part of the lines that read a host byte stream (a socket, a pty, a serial
// port): a bounded queue of received characters with their arrival times, from which the
// UART pulls at the line rate. While the queue is full the stream is not read, so the host
// side is pushed back (TCP flow control, a pty writer blocking); reading resumes once the
// UART has taken half of it.
//
// A service reads at most kReadBudget bytes, whatever they turn into: a peer that sends
// what becomes no characters (a protocol's commands) cannot keep the machine's thread in
// the line. Where the budget runs out the stream is read again kReadPause later, so such a
// peer is read at a bounded pace and pushed back by flow control like a full queue.
//
// Sending: bytes the host does not take at once wait in a bounded buffer and go out at the
// next service (what on_data queues goes out once the read is done); beyond it they are
// dropped, as a real line drops what nobody receives.
#pragma once
#include <deque>
#include <vector>

#include "base/fd.h"
#include "base/line.h"
#include "lines/line_notes.h"

namespace vpc {

class StreamLine : public Line {
 public:
  static constexpr size_t kRxCapacity = 4096;
  static constexpr size_t kTxCapacity = 65536;
  // Legitimate data fills the queue long before the budget is spent: 4096 characters take
  // at most 12 KiB of any stream's encoding (a tty's error marks, telnet's doubled 0xFF).
  static constexpr size_t kReadBudget = 4 * kRxCapacity;
  static constexpr Nanos kReadPause = kMilli;

  Nanos rx_ready_at(Nanos now) override;
  LineChar rx_take() override;
  void transmit(uint8_t byte, Nanos when) override;
  int wait_fd() const override;
  bool reads_host() const override { return bool(data_); }
  void service(Nanos now) override;
  Nanos service_deadline() const override;

  size_t held() const { return rx_.size(); }

 protected:
  explicit StreamLine(NoteSink notes) : notes_(std::move(notes)) {}

  // The stream's bytes, as read: the default queues each as a plain character.
  virtual void on_data(const uint8_t* bytes, size_t n, Nanos now);
  // The stream ended (EOF, hang-up, reset): data_ is already closed.
  virtual void on_closed(Nanos now) { (void)now; }
  // Derived lines' own work at service (connecting, accepting, reopening).
  virtual void on_service(Nanos now) { (void)now; }
  // Derived lines' own deadline, and the fd to wait on while no stream is open.
  virtual Nanos own_deadline() const { return kNever; }
  virtual int idle_fd() const { return -1; }

  void push(LineChar c, Nanos at) { rx_.push_back(Entry{at, c}); }
  // Bytes for the stream as they are, after what is queued already (transmit() uses it).
  void queue_tx(const uint8_t* bytes, size_t n, Nanos when);
  void open_stream(FileDescriptor fd) {
    data_ = std::move(fd);
    tx_.clear();
    read_again_at_ = kNever;
  }
  void close_stream() { data_.reset(); }
  bool stream_open() const { return bool(data_); }
  int stream_fd() const { return data_.get(); }
  void note(const std::string& text) const {
    if (notes_) notes_(text);
  }

 private:
  struct Entry {
    Nanos at;
    LineChar c;
  };
  void read_stream(Nanos now);
  void read_budgeted(Nanos now);
  void flush_tx(Nanos now);

  NoteSink notes_;
  FileDescriptor data_;
  std::deque<Entry> rx_;
  std::vector<uint8_t> tx_;
  bool paused_ = false;   // the queue filled: the stream is not read
  bool resume_ = false;   // the queue drained while paused: service at once
  bool tx_dropped_ = false;
  bool reading_ = false;        // within read_stream: what is queued goes out at its end
  Nanos tx_retry_at_ = kNever;  // the host took no more: try again then
  Nanos read_again_at_ = kNever;  // the budget ran out: the stream is read again then
};

}  // namespace vpc

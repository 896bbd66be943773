// PC_TAP: a read-only copy of what the port the program opened receives, for any number
// of clients (a logger, a second tool), over TCP (loopback unless a host is named) or a
// Unix socket.
//
// The processor's thread only appends to a buffer under a short lock (and wakes the tap's
// thread when the buffer was empty); the tap's own thread accepts clients, sends to each
// with non-blocking writes, and drops a client whose oldest unsent byte is more than a
// second old (or that holds more than kMaxBehind bytes unsent), with a note. A client gets
// what is received from its connection on.
//
// What clients send is read and thrown away, a large read at a time and one read per
// client every kReadPause at most: a client that writes without end is held back by its
// socket's flow control and costs the tap next to nothing. A client that shuts down its
// sending side keeps receiving until it closes; a TCP client that has closed is found out
// by the next byte sent to it. When the process has no descriptor to spare for a new
// client, its connection is closed (through a descriptor the tap keeps in reserve), one
// note says so, and the listener rests for kAcceptPause. When the tap ends, what was fed
// is still sent to the clients for kFinalFlush at most.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "base/waker.h"
#include "lines/line_notes.h"
#include "lines/line_wrapper.h"
#include "lines/sockets.h"
#include "pc/uart_regs.h"

namespace vpc {

class Tap {
 public:
  static constexpr auto kMaxLag = std::chrono::seconds(1);
  static constexpr size_t kMaxBehind = 4 << 20;
  static constexpr auto kReadPause = std::chrono::milliseconds(50);
  static constexpr size_t kReadChunk = 64 << 10;
  static constexpr auto kAcceptPause = std::chrono::milliseconds(500);
  static constexpr auto kFinalFlush = std::chrono::milliseconds(250);  // the program still ends within a second

  // Listens at `where` (made by tcp_address or unix_address); throws SettingError as
  // PC_TAP when it cannot, also when another program listens at a Unix path (found out
  // without waiting on it). A host other than the loopback is said in a note.
  //
  // `notes` is called on the tap's thread (and on this one for the note of the address),
  // one note at a time; it may be empty.
  Tap(const SocketAddress& where, NoteSink notes);
  ~Tap() { end(); }
  Tap(const Tap&) = delete;
  Tap& operator=(const Tap&) = delete;

  // The end, once (later calls do nothing): what was fed is sent, the thread ends, every
  // socket closes and a Unix socket's file is removed. From then on no client is taken and
  // what is fed is dropped. The program's end calls it before anything else is given back:
  // a tap still listening would take, for the clients waiting at it, the descriptors the
  // rest of the way out closes.
  void end();

  // While it lives, the tap's notes go to `notes` instead of the sink before, which has
  // them again once it is gone: for a sink that does not live as long as the tap (the
  // machine's). No note reaches `notes` after the route's destructor has returned.
  class NoteRoute {
   public:
    NoteRoute(Tap& tap, NoteSink notes);
    ~NoteRoute();
    NoteRoute(const NoteRoute&) = delete;
    NoteRoute& operator=(const NoteRoute&) = delete;

   private:
    Tap& tap_;
    NoteSink before_;
  };

  // Processor thread: bytes received on the opened port. Never blocks beyond the lock.
  void feed(const uint8_t* bytes, size_t n);

  uint16_t local_port() const { return local_port_of(listener_.get()); }
  size_t clients() const;                      // any thread, for tests
  std::chrono::nanoseconds cpu_time() const;  // the tap's thread has used (0 once ended), for tests

 private:
  struct Client;
  void run();
  void note(const std::string& text);
  NoteSink swap_notes(NoteSink notes);

  SocketAddress where_;
  std::mutex notes_mutex_;  // held while a note is told
  NoteSink notes_;
  Waker waker_;  // the feeder's and the destructor's; made first: nothing to undo when it fails
  FileDescriptor listener_;
  FileDescriptor reserve_;  // closed for a moment to accept and close a client when no descriptor is left
  mutable std::mutex mutex_;
  std::vector<uint8_t> pending_;  // fed, not yet taken by the thread
  bool stop_ = false;
  size_t client_count_ = 0;
  std::thread thread_;  // joinable until end()
};

// Ends the tap it holds when it goes (Tap::end), for a scope the tap's thread must not
// outlive: std::unique_ptr<Tap, EndTap>.
struct EndTap {
  void operator()(Tap* tap) const { tap->end(); }
};

// Passes every character of the line it wraps to the tap while `opened` says that the
// program has this port open.
class TapLine final : public LineWrapper {
 public:
  TapLine(std::unique_ptr<Line> inner, Tap& tap, std::function<bool()> opened)
      : LineWrapper(std::move(inner)), tap_(tap), opened_(std::move(opened)) {}
  LineChar rx_take() override {
    LineChar c = LineWrapper::rx_take();
    uint8_t byte = (c.errors & LSR_BI) ? 0 : c.data;  // a break is a 0, as the UART keeps it
    if (opened_()) tap_.feed(&byte, 1);
    return c;
  }

 private:
  Tap& tap_;
  std::function<bool()> opened_;
};

}  // namespace vpc

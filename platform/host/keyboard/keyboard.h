// The keyboard: a queue of key codes as the BIOS hands them out, and the two interrupt keys.
//
// Presenters and the terminal reader push from their own threads; the program's polls take
// on the main thread. Ctrl-C and Ctrl-Break never enter the queue: they raise the interrupt
// flag, which the keyboard poll hands to the installed handler.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace vpc {

class Keyboard {
 public:
  // A key with an ASCII code.
  void push_key(uint8_t code);
  // A key without one (function and cursor keys): 0, then its scan code.
  void push_extended(uint8_t scan_code);
  // Ctrl-C or Ctrl-Break (also SIGINT from outside).
  void push_interrupt_key();
  // The window was closed or the terminal hung up: counts as a key.
  void push_close() { push_key(0x1B); }

  bool key_waiting();
  // The next code; only valid when key_waiting().
  uint8_t take();
  // True once per interrupt key pressed since the last call.
  bool take_interrupt_key();
  // An interrupt key is waiting (a look, for the poll that comes at every pass).
  bool interrupt_key_waiting() const { return interrupt_keys_.load(std::memory_order_relaxed) > 0; }

  // Called (from any thread) after every push, to wake the machine from an idle sleep.
  void set_waker(std::function<void()> waker) {
    std::lock_guard<std::mutex> lock(mutex_);
    waker_ = std::move(waker);
  }

 private:
  void wake();
  std::mutex mutex_;
  std::deque<uint8_t> codes_;
  std::atomic<size_t> count_{0};  // codes_.size(), for the poll's look without the lock
  std::atomic<int> interrupt_keys_{0};
  std::function<void()> waker_;
};

}  // namespace vpc

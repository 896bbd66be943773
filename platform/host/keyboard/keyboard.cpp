/*
 * Passes keys from the pushing threads to the program, with the queue under a mutex and its size
 * mirrored in an atomic so that key_waiting needs no lock.
 */
#include "keyboard/keyboard.h"

namespace vpc {

void Keyboard::wake() {
  std::function<void()> w;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    w = waker_;
  }
  // Called after the lock is released, so a waker may use the keyboard without deadlock.
  if (w) w();
}

void Keyboard::push_key(uint8_t code) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    codes_.push_back(code);
    count_.store(codes_.size(), std::memory_order_release);
  }
  wake();
}

void Keyboard::push_extended(uint8_t scan_code) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both codes go in under one lock, so no other key can fall between them.
    codes_.push_back(0);
    codes_.push_back(scan_code);
    count_.store(codes_.size(), std::memory_order_release);
  }
  wake();
}

void Keyboard::push_interrupt_key() {
  interrupt_keys_.fetch_add(1, std::memory_order_relaxed);
  wake();
}

bool Keyboard::key_waiting() { return count_.load(std::memory_order_acquire) != 0; }

uint8_t Keyboard::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (codes_.empty()) return 0;
  uint8_t c = codes_.front();
  codes_.pop_front();
  count_.store(codes_.size(), std::memory_order_release);
  return c;
}

bool Keyboard::take_interrupt_key() {
  int n = interrupt_keys_.load(std::memory_order_relaxed);
  // A failed exchange reloads n, so the count never drops below 0.
  while (n > 0 && !interrupt_keys_.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
  }
  return n > 0;
}

}  // namespace vpc

// The 16550A UART: every register and DLAB, the 16-byte receive FIFO with per-byte error
// flags, trigger levels, the character timeout, 16450 mode when FCR bit 0 is clear, the
// transmitter (THR or transmit FIFO, then the shift register) timed at the programmed rate,
// IIR priorities, MSR with its delta bits, loopback, and the interrupt output gated by OUT2.
//
// Time: the model keeps no thread. The machine calls advance(now) at every interrupt point
// whose time has reached next_deadline(); the model then works out lazily what happened on
// the line since (characters completed, timeouts, the transmitter) in the order it
// happened. Register reads and writes also bring the model up to the current time first.
//
// The interrupt output: update_irq() recomputes IIR and the output after every change and
// hands the level of the PC's IRQ line (INTR AND OUT2, inactive in loopback) to the sink.
//
// State after construction (a master reset): IER 00, IIR 01, FCR 00 (16450 mode), LCR 00
// (5N1), MCR 00, LSR 60, MSR deltas 0 with bits 4..7 showing the line's inputs, SCR 00,
// and the divisor 000C (9600 bit/s), which the datasheet leaves undefined.
//
// Receiving: a character starts at max(the line's ready time, the time the receiver became
// free) and completes one character time later (start, data, parity and stop bits; a
// divisor of 0 times as 1); only completed characters enter the FIFO. A line character
// with LSR_BI is a break: it stores one 00 byte with BI (and FE when the line gives it).
// While the FIFO is full, a completing character is dropped with OE and nothing else, so a
// program that stopped for a long time costs one take per character on the line.
//
// The deadline rule. Register accesses always bring the model to the present, so a
// deadline is needed only where a processor that is not touching the UART could notice
// a change: the IRQ output, or what a polling program waits for.
//  - Transmitter: every character leaving the shift register (THRE, TEMT, the line).
//  - Receiver, "polled" (IER bit 0 clear, or OUT2 clear, so no received-data interrupt can
//    reach the processor): the next character's completion, whatever the FIFO holds; DR
//    and the FIFO count are what such a program watches.
//  - Receiver, interrupt-driven (IER bit 0 and OUT2 set, no loopback): the earliest of
//    the FIFO reaching its trigger level, the character timeout (4 character times with
//    the FIFO below the trigger), and, with IER bit 2 set, an overrun while OE is clear or
//    a character with error flags arriving at an empty FIFO. Characters in between change
//    nothing such a program can see, so none of them is a deadline: a stream at trigger 8
//    costs one deadline per 8 characters.
//  - The timeout in IIR (IER bit 0 set, FIFO below the trigger) in either case.
//  - Modem inputs have no deadline: a line that changes them gets advance() called after
//    its service().
// To find the interrupt-driven deadline the model looks ahead: it takes characters from
// the line before their stop bit is due, but only those that complete before that
// deadline (at most 17), and keeps them in order with their ready times. A line that tells
// which of its characters are ready together (Line::rx_ready_together) spares the taking:
// those complete back to back, so the deadline is worked out from their number, and they
// stay on the line until they complete, when they enter the FIFO in one go. The model
// counts them as taken ahead all the same (line_ahead_): plug() loses them, and
// last_rx_time() counts them, as it does those it holds.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

#include "base/clock.h"
#include "machine/io_bus.h"
#include "base/line.h"
#include "pc/uart_regs.h"

namespace vpc {

class Uart16550 final : public IoDevice {
 public:
  // `clock` gives the current time for register accesses; `line` is what is plugged in.
  Uart16550(const Clock& clock, Line& line);
  Uart16550(const Uart16550&) = delete;  // the sink of a callable points into the model
  Uart16550& operator=(const Uart16550&) = delete;

  void plug(Line& line);
  Line& line() const { return *line_; }

  // The IRQ line's level goes to the sink whenever it changes (and once at connection):
  // connect_irq<&T::f>(object, index) calls object.f(index, level), a plain call; the other
  // takes any callable.
  template <auto F, class T>
  void connect_irq(T& object, size_t index) {
    connect_irq(PortCall<bool>::to<F>(object, index));
  }
  void connect_irq(std::function<void(bool)> sink);
  bool irq_level() const { return irq_level_; }
  // object.f(index) at the first write to a register: until then the model, with nothing
  // but what is plugged in driving it, has no deadline of its own (the board leaves such a
  // UART out of its rounds).
  template <auto F, class T>
  void on_first_write(T& object, size_t index) {
    first_write_ = PortCall<>::to<F>(object, index);
    if (written_) first_write_();
  }

  // Registers by offset 0..7 (pc/uart_regs.h). Accesses bring the model to clock.now().
  uint8_t read(uint16_t offset) override { return read_register(offset); }
  void write(uint16_t offset, uint8_t value) override { write_register(clock_.now(), offset, value); }
  // read() for callers that know the device is this model.
  uint8_t read_register(uint16_t offset) {
    bring_to_now(clock_.now());
    uint8_t v;
    return read_quickly(now_, offset, v) ? v : read_other(offset);
  }
  // write() at `now`, the clock's now, for callers that have it at hand.
  void write_register(Nanos now, uint16_t offset, uint8_t value) {
    // IER with nothing due in the model, a handler's twice an interrupt: in line.
    if ((offset & 7) == UART_IER && !(lcr_ & LCR_DLAB) && now < next_event_) [[likely]] {
      if (now > now_) now_ = now;
      ier_written(value);
      return;
    }
    write_any(now, offset, value);
  }
  // read_register() at `now`, the clock's now, for the reads of a receiving handler that
  // need nothing beyond the model's own state, with nothing due in the model before `now`:
  // LSR with nothing to report, a clean byte from RBR while every source is off (as while
  // a handler runs, so no interrupt to recompute). True with `value` read, which leaves the
  // interrupt output and the deadline as they were; false with nothing done.
  bool read_quickly(Nanos now, uint16_t offset, uint8_t& value) {
    const unsigned reg = offset & 7;
    if (now >= quick_until_[reg]) return false;
    if (now > now_) now_ = now;
    if (reg == UART_LSR) {
      value = uint8_t((rx_fifo_.empty() ? 0 : LSR_DR) | lsr_tx_);
      return true;
    }
    // RBR: every byte in the FIFO clean, so the next head is too (read_rbr() for that case).
    if (rx_fifo_.empty()) return false;
    value = rbr_last_ = rx_fifo_.pop().data;
    // The timer restarts, which moves a timeout that was to come only later (next_event_
    // lies no later than that); one that had come is to come again.
    timer_from_ = now_;
    if (timeout_pending_) [[unlikely]] {
      timeout_pending_ = false;
      if (!rx_fifo_.empty()) set_next_event(std::min(next_event_, now_ + timeout_span()));
    }
    // IIR and the IRQ line stay as they are with IER 0, and so does the deadline: the next
    // character's completion, which a read does not move.
    return true;
  }
  // The deadline must be worked out again (an access changed what it depends on).
  bool deadline_stale() const { return stale_; }

  // Bring the model up to `now`; the deadline is worked out again when next asked for (what
  // is plugged in may have moved it).
  void advance(Nanos now);

  // The earliest time at which advance() could change anything the processor can see
  // (the interrupt output, LSR, the FIFO): kNever when nothing is due.
  // Worked out again only after something that can move it (register accesses that change
  // state, events on the line); a status read that changes nothing costs nothing here.
  Nanos next_deadline() {
    if (stale_) schedule();
    return deadline_;
  }

  // Completion time of the last character taken from the line, or -1 (for the idle rule).
  // When the model has looked ahead this lies in the future: a character is still coming.
  Nanos last_rx_time();

  const LineParams& params() const { return params_; }

  // Told of every byte that enters the receive FIFO, with its completion time (probes).
  void set_rx_observer(std::function<void(uint8_t, Nanos)> observer) { rx_observer_ = std::move(observer); }

  // What the receiver saw since the model was made, for the user's status: every character
  // that completed (also one an overrun then dropped), and the line errors by kind: a
  // character lost to a full FIFO or an unread RBR, or by the line before it, is an overrun;
  // a break counts as a break only, not as the framing error that comes with it.
  struct RxCounts {
    uint64_t chars = 0;
    uint32_t overrun = 0, parity = 0, framing = 0, breaks = 0;
  };
  const RxCounts& rx_counts() const { return counts_; }
  // The program has written the divisor latch, so it has set this port up.
  bool programmed() const { return programmed_; }

  // Inspection for tests, without side effects.
  uint8_t peek_ier() const;
  uint8_t peek_lsr() const;
  uint8_t peek_iir() const;
  uint8_t peek_mcr() const;
  uint8_t peek_lcr() const;
  uint16_t peek_divisor() const;
  int rx_fifo_count() const;

 private:
  // A fixed ring: no allocation on the receive path.
  template <class T, int N>
  class Ring {
    static_assert((N & (N - 1)) == 0, "a power of two: indices wrap with a mask");

   public:
    int size() const { return int(n_); }
    bool empty() const { return n_ == 0; }
    const T& front() const { return buf_[head_]; }
    const T& operator[](int i) const { return buf_[(head_ + unsigned(i)) & (N - 1)]; }
    void push(const T& v) { next_slot() = v; }
    // The slot after the last, now in the ring: filled in by the caller.
    T& next_slot() { return buf_[(head_ + n_++) & (N - 1)]; }
    T pop() {
      T v = buf_[head_];
      head_ = (head_ + 1) & (N - 1);
      --n_;
      return v;
    }
    void drop(int k) {
      head_ = (head_ + unsigned(k)) & (N - 1);
      n_ -= unsigned(k);
    }
    void clear() { head_ = n_ = 0; }
    // Filling in bulk: the k-th slot after the last is slots()[(tail() + k) & (N - 1)];
    // grow(k) takes the first k of them into the ring.
    T* slots() { return buf_.data(); }
    unsigned tail() const { return head_ + n_; }
    void grow(int k) { n_ += unsigned(k); }

   private:
    std::array<T, size_t(N)> buf_{};
    unsigned head_ = 0;
    unsigned n_ = 0;
  };
  struct RxEntry {
    uint8_t data;
    uint8_t errors;  // LSR_PE, LSR_FE, LSR_BI of this byte
  };
  struct Incoming {  // taken from the line ahead of its completion
    Nanos ready;
    LineChar c;
  };
  static constexpr int kFifoSize = 16;
  static constexpr int kLookAhead = 32;
  static constexpr int kTimeoutChars = 4;

  void update_irq();  // the one place that recomputes IIR and drives the IRQ sink
  // Before a register access: every event up to `now`, the clock's now.
  void bring_to_now(Nanos now) {
    if (now >= next_event_) [[unlikely]]
      catch_up(now);
    else if (now > now_)
      now_ = now;
  }
  uint8_t read_other(uint16_t offset);  // read_register()'s other cases
  void write_any(Nanos now, uint16_t offset, uint8_t value);  // write_register()'s every case
  void ier_written(uint8_t value);  // IER written (DLAB clear), the model at now
  // lsr_quick_ and rbr_quick_ from the state, after whatever may have changed them.
  void update_quick();
  void state_changed();  // update_quick(), update_irq(), and the deadline to work out again

  bool catch_up(Nanos now);  // every event up to `now`, in time order; true if there was one
  void schedule();           // deadline_ from the state
  Nanos rx_deadline(Nanos limit);
  Nanos rx_deadline_from_line(Nanos limit);
  Nanos rx_deadline_walk(Nanos limit);
  Nanos deadline_from_count(Nanos limit, Nanos ready, Nanos free, int need, Nanos timeout, bool timeouts, int shown);
  Nanos next_rx_done(Nanos now);
  bool timeout_armed() const;
  Nanos receive_run(Nanos t, Nanos now, Nanos t_tx);
  void receive_clean_run(Nanos now, Nanos t_tx);
  Nanos receive_line_run(Nanos t, Nanos now, Nanos t_tx);
  LineChar take_from_line() {
    took_from_line();
    return line_->rx_take();
  }
  // A character was taken from the line: one fewer of those passed over stays on it.
  void took_from_line() {
    if (line_ahead_ > 0) --line_ahead_;
  }
  void receiver_done(Nanos t);
  void receive(const LineChar& c, Nanos t);
  void receive_flagged(const LineChar& c, Nanos t);
  void transmitter_done(Nanos t);
  void load_tsr(Nanos t);
  void write_thr(uint8_t value);
  void write_ier(uint8_t value);
  void write_fcr(uint8_t value);
  void write_mcr(uint8_t value);
  uint8_t read_rbr() {
    if (rx_fifo_.empty()) return rbr_last_;  // the holding register keeps its last byte
    RxEntry e = rx_fifo_.pop();
    rbr_last_ = e.data;
    if (fifo_on_) {
      if (e.errors) --rx_errored_;
      // LSR bits 2..4 now describe the new head byte.
      lsr_errors_ = uint8_t((lsr_errors_ & LSR_OE) | (rx_fifo_.empty() ? 0 : rx_fifo_.front().errors));
      // A read clears the timeout interrupt and restarts its timer.
      timeout_pending_ = false;
      timer_from_ = now_;
      // The timeout restarts, the one event a read can bring forward.
      if (!rx_fifo_.empty()) set_next_event(std::min(next_event_, timer_from_ + timeout_span()));
    }
    return e.data;
  }
  void clear_rx_fifo();
  void thre_rose();
  void update_format();
  void drive_modem_pins();
  bool poll_modem_inputs();  // true if MSR changed
  uint8_t modem_inputs();
  uint8_t lsr_value() const {
    uint8_t v = uint8_t(lsr_errors_ | lsr_tx_);
    if (!rx_fifo_.empty()) v |= LSR_DR;
    if (fifo_on_ && fifo_error_) v |= LSR_FIFOE;
    return v;
  }
  uint8_t tx_status() const {
    if (!thre()) return 0;
    return tsr_busy_ ? uint8_t(LSR_THRE) : uint8_t(LSR_THRE | LSR_TEMT);
  }
  bool thre() const { return tx_fifo_.empty(); }
  // The character timeout: so many character times after the last byte in or out of the FIFO.
  Nanos timeout_span() const { return kTimeoutChars * char_time_; }
  int rx_capacity() const { return fifo_on_ ? kFifoSize : 1; }
  uint8_t data_mask() const { return uint8_t(0xFF >> (8 - params_.data_bits)); }

  const Clock& clock_;
  Line* line_;
  bool modem_fixed_;  // line_->modem_inputs_fixed(), asked when it was plugged in
  // A plain call of object.f(index, args...) for the one who connected it (the board's port
  // `index`), or of nothing.
  template <class... Args>
  struct PortCall {
    void (*call)(void*, size_t, Args...) = nullptr;
    void* object = nullptr;
    size_t index = 0;
    template <auto F, class T>
    static PortCall to(T& object, size_t index) {
      return {[](void* o, size_t i, Args... args) { (static_cast<T*>(o)->*F)(i, args...); }, &object, index};
    }
    void operator()(Args... args) const {
      if (call) call(object, index, args...);
    }
  };
  PortCall<bool> irq_;                      // the IRQ sink
  std::function<void(bool)> irq_function_;  // a callable sink, which irq_ then calls
  void connect_irq(PortCall<bool> sink);
  void first_write() {
    written_ = true;
    first_write_();
  }
  bool written_ = false;
  PortCall<> first_write_;
  std::function<void(uint8_t, Nanos)> rx_observer_;
  bool irq_level_ = false;
  RxCounts counts_;
  bool programmed_ = false;
  LineParams params_;
  Nanos deadline_ = kNever;
  bool stale_ = true;  // deadline_ needs schedule()

  // registers
  uint8_t ier_ = 0;
  uint8_t iir_ = 0x01;
  uint8_t lcr_ = 0;
  uint8_t mcr_ = 0;
  uint8_t scr_ = 0;
  uint8_t dll_ = 0x0C;
  uint8_t dlm_ = 0;
  bool fifo_on_ = false;
  int trigger_ = 1;
  // A read of the register needs nothing read_quickly() does not do. LSR: no line status
  // to report (which a read would clear). RBR: the FIFO on, DLAB clear and IER 0, every
  // byte in the FIFO clean. Worked out by update_quick() after each write, each other read
  // and each catch-up with events, which alone change what it depends on (a quick RBR read
  // leaves it as it is; an IER write can change RBR's alone).
  bool lsr_quick_ = true, rbr_quick_ = false;
  bool rbr_clean() const { return fifo_on_ && !(lcr_ & LCR_DLAB) && ier_ == 0 && rx_errored_ == 0; }
  Nanos char_time_;
  Nanos now_ = 0;  // the time the model has been brought to
  // The next event catch_up() would handle (a character done, the timeout, the transmitter),
  // as it found it last; kBefore when something since may have moved it. A register read
  // before it has nothing to bring up to date.
  static constexpr Nanos kBefore = INT64_MIN;
  Nanos next_event_ = kBefore;
  // For each register, the time before which a read of it is quick (read_quickly()):
  // next_event_ for those that are quick (lsr_quick_, rbr_quick_), kBefore for the others.
  // Kept with both.
  std::array<Nanos, 8> quick_until_ = [] {
    std::array<Nanos, 8> a;
    a.fill(kBefore);
    return a;
  }();
  void set_next_event(Nanos t) {
    next_event_ = t;
    quick_until_[UART_LSR] = lsr_quick_ ? t : kBefore;
    quick_until_[UART_RBR] = rbr_quick_ ? t : kBefore;
  }

  // receiver
  Ring<RxEntry, kFifoSize> rx_fifo_;  // one entry (RBR) in 16450 mode
  int rx_errored_ = 0;                // entries in rx_fifo_ with error flags
  uint8_t lsr_errors_ = 0;            // OE, PE, FE, BI as LSR shows them
  bool fifo_error_ = false;           // LSR bit 7
  uint8_t rbr_last_ = 0;              // RBR read with nothing received
  bool timeout_pending_ = false;
  Nanos timer_from_ = 0;  // last byte received or RBR read: the timeout counts from here
  Nanos rx_free_ = 0;     // the receiver finished its last character
  Nanos last_rx_done_ = -1;
  Ring<Incoming, kLookAhead> incoming_;
  // Characters at the head of the line, after those in incoming_, that a deadline found
  // from rx_ready_together() passed over without taking them.
  int line_ahead_ = 0;

  // transmitter
  Ring<uint8_t, kFifoSize> tx_fifo_;  // one entry (THR) in 16450 mode
  // THRE and TEMT (tx_status()) as write() or catch_up() left them, which alone change them.
  uint8_t lsr_tx_ = LSR_THRE | LSR_TEMT;
  bool tsr_busy_ = false;
  uint8_t tsr_ = 0;
  Nanos tsr_done_ = 0;
  bool thri_pending_ = false;

  // modem lines
  uint8_t msr_ = 0;
  bool pin_dtr_ = false;  // what the line was last told
  bool pin_rts_ = false;
};

}  // namespace vpc

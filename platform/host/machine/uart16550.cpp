#include "machine/uart16550.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "pc/uart_regs.h"

namespace vpc {

namespace {
constexpr uint8_t kCharErrors = LSR_PE | LSR_FE | LSR_BI;
constexpr uint8_t kLineStatus = LSR_OE | kCharErrors;
constexpr int kTriggerLevels[4] = {1, 4, 8, 14};
}  // namespace

Uart16550::Uart16550(const Clock& clock, Line& line)
    : clock_(clock), line_(&line), modem_fixed_(line.modem_inputs_fixed()), char_time_(params_.char_time()) {
  now_ = clock_.now();
  line_->configure(params_);
  msr_ = modem_inputs();  // reset: no deltas, bits 4..7 show the inputs
  update_quick();
  schedule();
}

void Uart16550::plug(Line& line) {
  catch_up(clock_.now());
  set_next_event(kBefore);
  // Characters on their way through the old connector are lost.
  incoming_.clear();
  for (const Nanos now = now_; line_ahead_ > 0 && line_->rx_ready_at(now) != kNever; --line_ahead_) line_->rx_take();
  line_ahead_ = 0;
  line_ = &line;
  modem_fixed_ = line_->modem_inputs_fixed();
  line_->configure(params_);
  line_->set_modem_control(pin_dtr_, pin_rts_);
  poll_modem_inputs();
  update_irq();
  schedule();
}

void Uart16550::connect_irq(PortCall<bool> sink) {
  irq_ = sink;
  irq_(irq_level_);
}

void Uart16550::connect_irq(std::function<void(bool)> sink) {
  irq_function_ = std::move(sink);
  if (!irq_function_) return connect_irq(PortCall<bool>{});
  connect_irq(PortCall<bool>{[](void* f, size_t, bool level) { (*static_cast<std::function<void(bool)>*>(f))(level); },
                             &irq_function_, 0});
}

// After a change of the registers or the FIFO: what follows from them worked out again.
[[gnu::always_inline]] inline void Uart16550::state_changed() {
  update_quick();
  stale_ = true;
  update_irq();
}

inline void Uart16550::update_quick() {
  lsr_quick_ = (lsr_errors_ | uint8_t(fifo_error_)) == 0;
  rbr_quick_ = rbr_clean();
  set_next_event(next_event_);
}

// ---- registers ----

// read_register()'s other cases, with the model brought to now.
uint8_t Uart16550::read_other(uint16_t offset) {
  bool changed = false;
  uint8_t v = 0;
  switch (offset & 7) {
    case UART_RBR:
      v = (lcr_ & LCR_DLAB) ? dll_ : read_rbr();
      changed = true;
      break;
    case UART_IER:
      v = (lcr_ & LCR_DLAB) ? dlm_ : ier_;
      break;
    case UART_IIR:
      v = iir_;
      // Reading IIR while it reports THRE acknowledges that interrupt.
      if ((v & (IIR_ID_MASK | IIR_NO_INT)) == IIR_THRI) {
        thri_pending_ = false;
        changed = true;
      }
      break;
    case UART_LCR:
      v = lcr_;
      break;
    case UART_MCR:
      v = mcr_;
      break;
    case UART_LSR:
      v = lsr_value();
      // Reading LSR reports the line status once: OE, PE, FE and BI clear, and bit 7 clears
      // once no byte with an error flag is left in the FIFO.
      if (lsr_errors_ || fifo_error_) changed = true;
      lsr_errors_ = 0;
      if (rx_errored_ == 0) fifo_error_ = false;
      break;
    case UART_MSR:
      poll_modem_inputs();
      v = msr_;
      // Reading MSR reports each change once: the delta bits clear.
      msr_ &= uint8_t(~MSR_ANY_DELTA);
      changed = true;
      break;
    case UART_SCR:
      v = scr_;
      break;
  }
  // A read that changed nothing leaves the interrupt output and the deadline as they were.
  if (changed) state_changed();
  return v;
}

// IER moves no event and leaves THRE and TEMT as they are.
void Uart16550::ier_written(uint8_t value) {
  if (!written_) [[unlikely]] first_write();  // each write comes here or to write_any()
  write_ier(value);
  // state_changed(), of which IER moves RBR's quickness alone.
  rbr_quick_ = rbr_clean();
  set_next_event(next_event_);
  stale_ = true;
  update_irq();
}

void Uart16550::write_any(Nanos now, uint16_t offset, uint8_t value) {
  if (!written_) [[unlikely]] first_write();
  bring_to_now(now);
  if ((offset & 7) == UART_IER && !(lcr_ & LCR_DLAB)) return ier_written(value);
  // What may move the next event: the transmitter loaded, the character time, the FIFO
  // switched, loopback. SCR moves none.
  if ((offset & 7) != UART_SCR) set_next_event(kBefore);
  switch (offset & 7) {
    case UART_THR:
      if (lcr_ & LCR_DLAB) {
        dll_ = value;
        programmed_ = true;
        update_format();
      } else {
        write_thr(value);
      }
      break;
    case UART_IER:  // DLAB set: IER itself above
      dlm_ = value;
      programmed_ = true;
      update_format();
      break;
    case UART_FCR:
      write_fcr(value);
      break;
    case UART_LCR:
      lcr_ = value;
      update_format();
      break;
    case UART_MCR:
      write_mcr(value);
      break;
    case UART_LSR:  // no defined use
    case UART_MSR:
      break;
    case UART_SCR:
      scr_ = value;
      break;
  }
  lsr_tx_ = tx_status();
  state_changed();
}

void Uart16550::write_thr(uint8_t value) {
  thri_pending_ = false;
  if (fifo_on_) {
    if (tx_fifo_.size() < kFifoSize) tx_fifo_.push(value);  // a full FIFO drops the byte
  } else {
    if (!tx_fifo_.empty()) tx_fifo_.pop();  // THR still full: the new byte overwrites it
    tx_fifo_.push(value);
  }
  if (!tsr_busy_) load_tsr(now_);
}

void Uart16550::write_ier(uint8_t value) {
  uint8_t old = ier_;
  ier_ = value & 0x0F;
  if (!(ier_ & IER_THRI))
    thri_pending_ = false;
  else if (!(old & IER_THRI) && thre())
    thri_pending_ = true;  // enabling the THRE interrupt with THRE set raises it at once
}

void Uart16550::write_fcr(uint8_t value) {
  bool enable = value & FCR_ENABLE;
  if (enable != fifo_on_) {
    fifo_on_ = enable;
    clear_rx_fifo();
    tx_fifo_.clear();
    if (ier_ & IER_THRI) thri_pending_ = true;
  }
  if (!enable) return;  // bits 1..7 take effect only together with bit 0
  trigger_ = kTriggerLevels[value >> 6];
  if (value & FCR_CLEAR_RCVR) clear_rx_fifo();  // the character being shifted in is kept
  if (value & FCR_CLEAR_XMIT) {
    bool was_empty = thre();
    tx_fifo_.clear();  // the shift register is kept
    if (!was_empty) thre_rose();
  }
}

void Uart16550::write_mcr(uint8_t value) {
  uint8_t old = mcr_;
  mcr_ = value & 0x1F;
  drive_modem_pins();
  if ((mcr_ | old) & MCR_LOOP) poll_modem_inputs();  // in loopback MCR drives the inputs
}

void Uart16550::clear_rx_fifo() {
  rx_fifo_.clear();
  rx_errored_ = 0;
  fifo_error_ = false;
  lsr_errors_ &= LSR_OE;
  timeout_pending_ = false;
}

void Uart16550::update_format() {
  LineParams p;
  p.divisor = uint16_t(dlm_ << 8 | dll_);
  p.data_bits = uint8_t(5 + (lcr_ & LCR_WLEN_MASK));
  if (!(lcr_ & LCR_PARITY))
    p.parity = 'N';
  else if (lcr_ & LCR_SPAR)
    p.parity = (lcr_ & LCR_EPAR) ? 'S' : 'M';
  else
    p.parity = (lcr_ & LCR_EPAR) ? 'E' : 'O';
  p.stop_bits = (lcr_ & LCR_STOP) ? 2 : 1;
  p.break_on = lcr_ & LCR_SBC;
  if (p == params_) return;
  params_ = p;
  char_time_ = p.char_time();
  line_->configure(p);
}

// ---- modem lines ----

void Uart16550::drive_modem_pins() {
  bool loop = mcr_ & MCR_LOOP;  // loopback forces the output pins inactive
  bool dtr = !loop && (mcr_ & MCR_DTR);
  bool rts = !loop && (mcr_ & MCR_RTS);
  if (dtr == pin_dtr_ && rts == pin_rts_) return;
  pin_dtr_ = dtr;
  pin_rts_ = rts;
  line_->set_modem_control(dtr, rts);
}

uint8_t Uart16550::modem_inputs() {
  if (mcr_ & MCR_LOOP) {
    // Internal wiring: CTS<-RTS, DSR<-DTR, RI<-OUT1, DCD<-OUT2.
    return uint8_t(((mcr_ & MCR_RTS) ? MSR_CTS : 0) | ((mcr_ & MCR_DTR) ? MSR_DSR : 0) |
                   ((mcr_ & MCR_OUT1) ? MSR_RI : 0) | ((mcr_ & MCR_OUT2) ? MSR_DCD : 0));
  }
  return uint8_t(line_->modem_status().value_or(0) & 0xF0);  // no modem lines: all inactive
}

bool Uart16550::poll_modem_inputs() {
  uint8_t now_in = modem_inputs();
  uint8_t was = msr_ & 0xF0;
  uint8_t changed = now_in ^ was;
  if (!changed) return false;
  uint8_t delta = 0;
  if (changed & MSR_CTS) delta |= MSR_DCTS;
  if (changed & MSR_DSR) delta |= MSR_DDSR;
  if (changed & MSR_DCD) delta |= MSR_DDCD;
  if ((was & MSR_RI) && !(now_in & MSR_RI)) delta |= MSR_TERI;  // trailing edge only
  msr_ = uint8_t((msr_ & MSR_ANY_DELTA) | delta | now_in);
  return true;
}

// ---- time ----

void Uart16550::advance(Nanos now) {
  catch_up(now);  // which recomputes the interrupt output after any event
  // Inputs that never change are looked at where MSR is read and MCR written alone (in
  // loopback MCR is what drives them).
  if (!modem_fixed_ && poll_modem_inputs()) update_irq();
  stale_ = true;  // the line may have moved it: worked out when next asked for
}

bool Uart16550::timeout_armed() const { return fifo_on_ && !timeout_pending_ && !rx_fifo_.empty(); }

inline Nanos Uart16550::next_rx_done(Nanos now) {
  Nanos ready = incoming_.empty() ? line_->rx_ready_at(now) : incoming_.front().ready;
  if (ready == kNever) return kNever;
  return std::max(ready, rx_free_) + char_time_;
}

bool Uart16550::catch_up(Nanos now) {
  now = std::max(now, now_);
  bool any = false;
  // The receiver's next completion changes only with what it receives, and with what the
  // line does when it is handed a character to send.
  Nanos t_rx = next_rx_done(now);
  for (;;) {
    const Nanos t_tx = tsr_busy_ ? tsr_done_ : kNever;
    const Nanos t_timeout = timeout_armed() ? timer_from_ + timeout_span() : kNever;
    Nanos t = std::min({t_tx, t_rx, t_timeout});
    if (t > now) {
      set_next_event(t);
      break;
    }
    // A format change can shorten a character already under way: it then completes now.
    t = std::max(t, now_);
    now_ = t;
    if (t_tx <= t) {
      transmitter_done(t);
      t_rx = next_rx_done(now);
    } else if (t_rx <= t) {  // a byte completing as the timer runs out restarts it
      t_rx = receive_run(t, now, t_tx);
    } else {
      timeout_pending_ = true;
    }
    any = true;
  }
  now_ = now;
  // Events only raise interrupt conditions (reads and writes clear them), so the output
  // after the last one is what it was after each: it can only have risen, once.
  if (any) {
    lsr_tx_ = tx_status();
    state_changed();
  }
  return any;
}

// The usual character, clean with room for it, in line where it is taken; the rest out of it.
inline void Uart16550::receive(const LineChar& c, Nanos t) {
  if (c.errors != 0 || !fifo_on_ || rx_fifo_.size() == kFifoSize) [[unlikely]] {
    receive_flagged(c, t);
    return;
  }
  const uint8_t data = uint8_t(c.data & data_mask());
  ++counts_.chars;
  if (rx_fifo_.empty()) lsr_errors_ &= LSR_OE;  // the new head has no flags
  rx_fifo_.push(RxEntry{data, 0});
  if (rx_observer_) rx_observer_(data, t);
  if (!timeout_pending_) timer_from_ = t;
}

void Uart16550::receive_flagged(const LineChar& c, Nanos t) {
  uint8_t flags = c.errors & kCharErrors;
  if (!(lcr_ & LCR_PARITY)) flags &= uint8_t(~LSR_PE);  // no parity bit framed: none to be wrong
  uint8_t data = (flags & LSR_BI) ? 0 : uint8_t(c.data & data_mask());
  ++counts_.chars;
  if (flags & LSR_BI) {
    ++counts_.breaks;
  } else {
    counts_.framing += (flags & LSR_FE) ? 1 : 0;
    counts_.parity += (flags & LSR_PE) ? 1 : 0;
  }
  if (c.errors & LSR_OE) {  // the line lost characters before this one
    lsr_errors_ |= LSR_OE;
    ++counts_.overrun;
  }
  if (!fifo_on_) {
    if (!rx_fifo_.empty()) {  // DR still set: the new byte overwrites RBR
      ++counts_.overrun;
      lsr_errors_ |= LSR_OE;
      rx_fifo_.pop();
    }
    rx_fifo_.push(RxEntry{data, flags});
    lsr_errors_ |= flags;
    return;
  }
  if (rx_fifo_.size() == kFifoSize) {  // overrun: this byte is lost, the FIFO is kept
    ++counts_.overrun;
    lsr_errors_ |= LSR_OE;
    return;
  }
  if (rx_fifo_.empty()) lsr_errors_ = uint8_t((lsr_errors_ & LSR_OE) | flags);  // the new head
  rx_fifo_.push(RxEntry{data, flags});
  if (rx_observer_ && !flags) rx_observer_(data, t);
  if (flags) {
    ++rx_errored_;
    fifo_error_ = true;
  }
  if (!timeout_pending_) timer_from_ = t;
}

inline void Uart16550::receiver_done(Nanos t) {
  LineChar c = incoming_.empty() ? take_from_line() : incoming_.pop().c;
  rx_free_ = t;
  if (mcr_ & MCR_LOOP) return;  // SIN is not listened to in loopback
  last_rx_done_ = t;
  receive(c, t);
}

// The character done at `t`, then those taken ahead that follow it up to `now`: each is the
// next event while it completes before the transmitter (`t_tx`, which receiving leaves as
// it is) and no later than the timeout, so the loop of catch_up() need not look again.
// The receiver's next completion after them is returned (next_rx_done()).
Nanos Uart16550::receive_run(Nanos t, Nanos now, Nanos t_tx) {
  if (incoming_.empty() && fifo_on_ && !(mcr_ & MCR_LOOP))
    if (const Nanos next = receive_line_run(t, now, t_tx); next != kBefore) return next;
  receiver_done(t);
  const Nanos span = timeout_span();
  if (fifo_on_ && !(mcr_ & MCR_LOOP)) receive_clean_run(now, t_tx);
  while (!incoming_.empty()) {
    const Nanos done = std::max(incoming_.front().ready, rx_free_) + char_time_;
    if (done > now || done >= t_tx) return done;
    if (timeout_armed() && timer_from_ + span < done) return done;
    now_ = done;
    receiver_done(done);
  }
  return next_rx_done(now);
}

// The part of a run that is clean bytes with room for them in the FIFO (on, not in
// loopback, holding the byte just received): what receiver_done() and receive() would do
// for each, on locals, up to the first byte that needs more (error flags, a full FIFO) or
// that ends the run.
void Uart16550::receive_clean_run(Nanos now, Nanos t_tx) {
  const Nanos char_time = char_time_;
  const Nanos span = timeout_span();
  const bool restarts = !timeout_pending_;  // bytes restart the timeout (timeout_armed())
  const uint8_t mask = data_mask();
  Nanos free = rx_free_;
  Nanos timer = timer_from_;
  int room = kFifoSize - rx_fifo_.size();
  int taken = 0;
  while (taken < incoming_.size() && taken < room) {
    const Incoming& in = incoming_[taken];
    const Nanos done = std::max(in.ready, free) + char_time;
    if (done > now || done >= t_tx) break;
    if (restarts && timer + span < done) break;
    if (in.c.errors != 0) break;
    const uint8_t data = uint8_t(in.c.data & mask);
    rx_fifo_.push(RxEntry{data, 0});
    if (rx_observer_) rx_observer_(data, done);
    free = done;
    if (restarts) timer = done;
    ++taken;
  }
  if (taken == 0) return;
  incoming_.drop(taken);
  counts_.chars += uint64_t(taken);
  rx_free_ = last_rx_done_ = now_ = free;
  timer_from_ = timer;
}

// receive_clean_run() straight from the line, for the characters it has ready together with
// the one done at `t`: they complete back to back, so one that completes by `now` and before
// the transmitter's event follows the one before by a character time, and none of them can
// reach the timeout. The receiver's next completion when it received the one done at `t`
// (clean, with room for it), else kBefore.
Nanos Uart16550::receive_line_run(Nanos t, Nanos now, Nanos t_tx) {
  const std::span<const LineChar> chars = line_->rx_ready_together(now);
  const int room = kFifoSize - rx_fifo_.size();
  if (chars.empty() || chars[0].errors != 0 || room == 0) return kBefore;
  const Nanos char_time = char_time_;
  const Nanos last_due = std::min(now, t_tx - 1);  // t <= now, t < t_tx
  const int most = int(std::min({Nanos(chars.size()), Nanos(room), (last_due - t) / char_time + 1}));
  if (rx_fifo_.empty()) {
    lsr_errors_ &= LSR_OE;  // the new head has no flags
    rx_fifo_.clear();       // from the ring's start: the run goes in without a wrap
  }
  // A clean character and its FIFO entry are the same two bytes but for the data bits
  // above the word length: each is copied whole, masked, four at a time where the ring
  // does not wrap.
  static_assert(sizeof(LineChar) == 2 && sizeof(RxEntry) == 2);
  const uint16_t keep = std::bit_cast<uint16_t>(LineChar{data_mask(), 0});
  const uint16_t flags = std::bit_cast<uint16_t>(LineChar{0, 0xFF});
  constexpr uint64_t kLanes = 0x0001000100010001;
  RxEntry* const slots = rx_fifo_.slots();
  const unsigned tail = rx_fifo_.tail();
  int taken = 0;
  for (; taken + 4 <= most && ((tail + unsigned(taken)) & (kFifoSize - 1)) <= kFifoSize - 4; taken += 4) {
    uint64_t four;
    std::memcpy(&four, &chars[size_t(taken)], sizeof four);
    if (four & (flags * kLanes)) break;
    four &= keep * kLanes;
    std::memcpy(&slots[(tail + unsigned(taken)) & (kFifoSize - 1)], &four, sizeof four);
  }
  for (; taken < most; ++taken) {  // the first is clean
    const uint16_t c = std::bit_cast<uint16_t>(chars[size_t(taken)]);
    if (c & flags) break;
    slots[(tail + unsigned(taken)) & (kFifoSize - 1)] = std::bit_cast<RxEntry>(uint16_t(c & keep));
  }
  rx_fifo_.grow(taken);
  line_->rx_skip(size_t(taken));
  line_ahead_ = std::max(0, line_ahead_ - taken);
  counts_.chars += uint64_t(taken);
  const Nanos done = t + (taken - 1) * char_time;
  if (rx_observer_)
    for (int k = 0; k < taken; ++k) rx_observer_(slots[(tail + unsigned(k)) & (kFifoSize - 1)].data, t + k * char_time);
  rx_free_ = last_rx_done_ = now_ = done;
  if (!timeout_pending_) timer_from_ = done;
  // One of those shown is next: ready no later than the first, it follows at once.
  return size_t(taken) < chars.size() ? done + char_time : next_rx_done(now);
}

void Uart16550::transmitter_done(Nanos t) {
  uint8_t byte = uint8_t(tsr_ & data_mask());
  if (mcr_ & MCR_LOOP)
    receive(LineChar{byte, 0}, t);  // SOUT is held at mark; the receiver gets the byte
  else if (!params_.break_on)       // with SBC set the line is held at space instead
    line_->transmit(byte, t);
  if (!tx_fifo_.empty())
    load_tsr(t);
  else
    tsr_busy_ = false;
}

void Uart16550::load_tsr(Nanos t) {
  tsr_ = tx_fifo_.pop();
  tsr_busy_ = true;
  tsr_done_ = t + char_time_;
  if (tx_fifo_.empty()) thre_rose();
}

void Uart16550::thre_rose() {
  if (ier_ & IER_THRI) thri_pending_ = true;
}

void Uart16550::schedule() {
  stale_ = false;
  Nanos d = tsr_busy_ ? tsr_done_ : kNever;
  d = std::min(d, rx_deadline(d));
  deadline_ = d;
}

// Worked out only when asked: the idle rule asks once every line has ended.
Nanos Uart16550::last_rx_time() {
  if (stale_) schedule();  // which may look further ahead
  if ((incoming_.empty() && line_ahead_ == 0) || (mcr_ & MCR_LOOP)) return last_rx_done_;
  Nanos done = rx_free_;
  for (int i = 0; i < incoming_.size(); ++i) done = std::max(incoming_[i].ready, done) + char_time_;
  // Those on the line were ready together with the first of them: back to back.
  if (line_ahead_ > 0) done = std::max(line_->rx_ready_at(now_), done) + line_ahead_ * char_time_;
  return done;
}

// The receiver's part of the deadline rule in the header, no later than `limit`: the walk
// (rx_deadline_walk()), its usual ends first.
Nanos Uart16550::rx_deadline(Nanos limit) {
  // For a handler with no line status interrupt: the walk's first steps, for its usual ends.
  if ((ier_ & (IER_RDI | IER_RLSI)) == IER_RDI && (mcr_ & (MCR_OUT2 | MCR_LOOP)) == MCR_OUT2) {
    const int n = rx_fifo_.size();
    const int trigger = fifo_on_ ? trigger_ : 1;
    // At the trigger level only a read can change what it sees (the timeout does not show).
    if (n >= trigger) return kNever;
    if (incoming_.empty()) return rx_deadline_from_line(limit);
  }
  return rx_deadline_walk(limit);
}

// rx_deadline()'s usual case: fewer bytes in the FIFO than the trigger level, none taken
// ahead. The state is read after the line's calls, which need little kept across them.
Nanos Uart16550::rx_deadline_from_line(Nanos limit) {
  const Nanos ready = line_->rx_ready_at(now_);
  const auto timeout = [this] {
    return (fifo_on_ && !timeout_pending_ && !rx_fifo_.empty()) ? timer_from_ + timeout_span() : kNever;
  };
  if (ready == kNever) return timeout();
  const int shown = int(line_->rx_ready_together(now_).size());
  const Nanos d = deadline_from_count(limit, ready, rx_free_, (fifo_on_ ? trigger_ : 1) - rx_fifo_.size(), timeout(),
                                      fifo_on_ && !timeout_pending_, shown);
  return d != kBefore ? d : rx_deadline_walk(limit);
}

// The end of the usual walk (rx_deadline_walk()) where the line shows the characters ready
// together (Line::rx_ready_together) that it would take: they complete back to back, so the
// deadline comes from their number, none of them taken. `need` more reach the trigger
// level, the first of them ready at `ready`, the receiver free at `free`, the timeout due at
// `timeout`. After the first only `limit` can come before the trigger (a character time is
// shorter than the timeout). kBefore when the line shows fewer than `need` (`shown`).
inline Nanos Uart16550::deadline_from_count(Nanos limit, Nanos ready, Nanos free, int need, Nanos timeout,
                                            bool timeouts, int shown) {
  if (shown < need) return kBefore;
  const Nanos char_time = char_time_;
  const Nanos first = std::max(ready, free) + char_time;
  if (first >= std::min(limit, timeout)) return timeout;
  const Nanos last = first + (need - 1) * char_time;
  if (last < limit) {
    line_ahead_ = std::max(line_ahead_, need);
    return last;
  }
  const int before = int((limit - first + char_time - 1) / char_time);  // done before `limit`
  line_ahead_ = std::max(line_ahead_, before);
  return timeouts ? first + (before - 1) * char_time + timeout_span() : kNever;
}

// Mirrors receive() on a copy of the counts, taking characters ahead only while they
// complete before the deadline found so far.
Nanos Uart16550::rx_deadline_walk(Nanos limit) {
  // Everything the walk reads of the state, in locals: the line's calls in it could, for
  // all the compiler knows, change the model.
  const bool rdi = ier_ & IER_RDI;
  const bool rls = ier_ & IER_RLSI;
  const bool loop = mcr_ & MCR_LOOP;
  const bool by_interrupt = rdi && (mcr_ & MCR_OUT2) && !loop;
  const int trigger = fifo_on_ ? trigger_ : 1;
  const int capacity = rx_capacity();
  const Nanos char_time = char_time_;
  // The timeout shows in IIR only with IER bit 0 and the FIFO below the trigger.
  const bool timeouts = fifo_on_ && rdi && !timeout_pending_;
  const Nanos span = timeout_span();
  auto timeout_after = [=](Nanos from, int count) {
    return (timeouts && count > 0 && count < trigger) ? from + span : kNever;
  };
  int n = rx_fifo_.size();
  bool oe = lsr_errors_ & LSR_OE;
  Nanos timeout = timeout_after(timer_from_, n);
  if (loop) return timeout;  // looped-back bytes arrive with the transmitter's deadlines

  const Nanos now = now_;
  int ahead = incoming_.size();
  Nanos free = rx_free_;
  if (by_interrupt && !rls) {
    // The usual case: only the trigger level, or the timeout before it, can be seen, so the
    // walk counts characters and needs none of their flags.
    Nanos bound = std::min(limit, timeout);
    // The character after the last: done at `done`, which fills the FIFO to the trigger
    // level or restarts the timeout.
    auto next = [&](Nanos done) {
      free = done;
      if (++n == trigger) return false;
      timeout = timeouts ? done + span : kNever;
      bound = std::min(limit, timeout);
      return true;
    };
    if (n >= trigger) return timeout;
    for (int i = 0; i < ahead; ++i) {  // those taken ahead already
      const Nanos done = std::max(incoming_[i].ready, free) + char_time;
      if (done >= bound) return timeout;
      if (!next(done)) return done;
    }
    Nanos ready = line_->rx_ready_at(now);
    if (ready == kNever) return timeout;
    const int shown = int(line_->rx_ready_together(now).size());
    if (const Nanos d = deadline_from_count(limit, ready, free, trigger - n, timeout, timeouts, shown); d != kBefore)
      return d;
    // Else the line's, each asked for with the one before it.
    for (;;) {
      if (ready == kNever) return timeout;
      const Nanos done = std::max(ready, free) + char_time;
      if (done >= bound) return timeout;
      if (incoming_.size() == kLookAhead) return done;
      const Line::Taken t = line_->rx_take_then_ready(now);
      took_from_line();
      Incoming& taken = incoming_.next_slot();
      taken.ready = ready;
      taken.c = t.c;
      ready = t.next_ready;
      if (!next(done)) return done;
    }
  }
  for (int i = 0;; ++i) {
    // With the received-data interrupt pending only an overrun could still be seen.
    if (by_interrupt && n >= trigger && (!rls || oe)) return timeout;
    Nanos ready = i < ahead ? incoming_[i].ready : line_->rx_ready_at(now);
    if (ready == kNever) return timeout;
    Nanos done = std::max(ready, free) + char_time;
    if (done >= std::min(limit, timeout)) return timeout;
    if (!by_interrupt) return done;
    if (i == ahead) {
      if (i == kLookAhead) return done;  // not reached: 17 characters always decide
      incoming_.push(Incoming{ready, take_from_line()});
      ++ahead;
    }
    if (n + 1 == trigger) return done;  // received data
    if (rls) {
      const uint8_t errors = incoming_[i].c.errors;
      bool seen = (!oe && (n == capacity || (errors & LSR_OE))) ||  // overrun
                  (n == 0 && (errors & kCharErrors));               // error at the head
      if (seen) return done;
      if ((errors & LSR_OE) || n == capacity) oe = true;
    }
    if (n < capacity) ++n;
    timeout = timeout_after(done, n);
    free = done;
  }
}

// ---- the interrupt output ----

void Uart16550::update_irq() {
  uint8_t id = IIR_NO_INT;
  if (ier_ != 0) {  // every source off, as a handler leaves IER while it runs: none to look at
    if ((ier_ & IER_RLSI) && (lsr_errors_ & kLineStatus))
      id = IIR_RLSI;
    else if ((ier_ & IER_RDI) && rx_fifo_.size() >= (fifo_on_ ? trigger_ : 1))
      id = IIR_RDI;
    else if ((ier_ & IER_RDI) && fifo_on_ && timeout_pending_)
      id = IIR_TIMEOUT;
    else if ((ier_ & IER_THRI) && thri_pending_)
      id = IIR_THRI;
    else if ((ier_ & IER_MSI) && (msr_ & MSR_ANY_DELTA))
      id = IIR_MSI;
  }
  iir_ = uint8_t(id | (fifo_on_ ? IIR_FIFOS_ON : 0));

  // On a PC the OUT2 pin gates INTR onto the IRQ line; loopback holds OUT2 inactive.
  bool level = !(id & IIR_NO_INT) && (mcr_ & MCR_OUT2) && !(mcr_ & MCR_LOOP);
  if (level == irq_level_) return;
  irq_level_ = level;
  irq_(level);
}

// ---- inspection ----

uint8_t Uart16550::peek_ier() const { return ier_; }
uint8_t Uart16550::peek_lsr() const { return lsr_value(); }
uint8_t Uart16550::peek_iir() const { return iir_; }
uint8_t Uart16550::peek_mcr() const { return mcr_; }
uint8_t Uart16550::peek_lcr() const { return lcr_; }
uint16_t Uart16550::peek_divisor() const { return uint16_t(dlm_ << 8 | dll_); }
int Uart16550::rx_fifo_count() const { return rx_fifo_.size(); }

}  // namespace vpc

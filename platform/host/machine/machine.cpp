#include "machine/machine.h"

#include <algorithm>
#include <utility>

#include "machine/latency_probe.h"
#include "pc/pic_regs.h"
#include "screen/graphics.h"

namespace vpc {

Machine::Machine(Clock clock)
    : clock_(clock),
      board_(clock_),
      graphics_(std::make_unique<Graphics>(screen_)),
      scheduler_(clock_, board_, [this](const std::string& text) { publisher_.note(text); }),
      services_(cpu_, board_, keyboard_),
      publisher_(clock_, board_, *graphics_, [this] { scheduler_.wake(); }),
      front_panel_(screen_, keyboard_, services_, publisher_) {
  clock_.gate().worked = true;  // the first keyboard poll does not sleep
  keyboard_.set_waker([this] { scheduler_.wake(); });
  scheduler_.on_due_moved([this] { update_attention(); });
  // A request that comes while attend() runs is looked for by it (it takes a pending one
  // and works the alarm out at its end).
  board_.pic().on_request([this] {
    if (cpu_.interrupts_enabled() && !attending_) clock_.set_alarm(0);
  });
  cpu_.on_interrupts_enabled([this] { update_attention(true); });
  update_attention();
}

void Machine::update_attention(bool interrupts_enabled) {
  // With IF clear a stale due() of the UARTs alone asks for nothing (Scheduler::uarts_alone).
  const Nanos due = !interrupts_enabled && scheduler_.stale() && scheduler_.uarts_alone() ? kNever : scheduler_.due();
  Nanos a = std::min(due, clock_.limit() == kNever ? kNever : clock_.limit() + 1);
  if (interrupts_enabled && (scheduler_.stale() || board_.pic().int_pending())) a = 0;
  clock_.set_alarm(a);
  // An exit request that came meanwhile, whose ring the store above may have overwritten, is
  // looked for here; one that comes after this look is found by the attending interrupt point
  // that comes within the clock's longest alarm, if its ring is lost too.
  if (exit_request_.load(std::memory_order_relaxed) >= 0) clock_.set_alarm(0);
}

void Machine::attend() {
  if (exit_request_.load(std::memory_order_relaxed) >= 0) [[unlikely]]
    deliver_exit_request();
  struct Attending {  // also for one inside a handler, and a way out by an exception
    bool& flag;
    bool was = std::exchange(flag, true);
    ~Attending() { flag = was; }
  } attending{attending_};
  clock_.hold_back_if_past();
  Nanos now = clock_.now();
  // The scheduler need not tell what it moves: the alarm is worked out once, at the end.
  // A catch-up of the UARTs alone leaves their deadlines to be worked out after the
  // handler, when one is taken here: nothing else is due now.
  bool caught_up = false;
  if (now >= scheduler_.due()) {
    scheduler_.catch_up_leaving_stale(now);
    caught_up = true;
  }
  if (cpu_.interrupts_enabled()) {
    if (!(caught_up && board_.pic().int_pending())) catch_up_if_stale(now);
    if (board_.pic().int_pending()) {
      take_interrupt();
      // The handler's accesses, with IF clear, left the deadlines to be worked out at the
      // first interrupt point with IF set: that is this one, as IRET brought the flag back.
      if (cpu_.interrupts_enabled()) catch_up_if_stale(clock_.now());
    }
  }
  update_attention();  // also after IRET brought the flag back
}

void Machine::catch_up_if_stale(Nanos now) {
  if (!scheduler_.stale()) return;
  scheduler_.refresh(Scheduler::quietly);
  if (now >= scheduler_.due()) scheduler_.catch_up(now, Scheduler::quietly);
}

Machine::~Machine() { keyboard_.set_waker(nullptr); }

void Machine::set_latency_probe(LatencyProbe* probe) {
  probe_ = probe;
  // Every port: the probe times the one the program reads, whichever it opened.
  for (int n = 1; n <= Board::kPorts; ++n)
    if (probe)
      board_.com(n).set_rx_observer([probe](uint8_t b, Nanos t) { probe->byte_received(b, t); });
    else
      board_.com(n).set_rx_observer(nullptr);
  screen_.set_snapshot_observer(probe ? std::function<void(uint64_t)>([probe](uint64_t g) { probe->frame_taken(g); })
                                      : nullptr);
}

void Machine::set_trace(std::function<void(const TraceEvent&)> trace) {
  trace_ = std::move(trace);
  // The bus hands cycles on only while someone traces: every port access would pay for it.
  if (trace_)
    board_.bus().set_observer([this](const BusCycle& c) {
      if (!word_cycle_) trace_(TraceEvent{c.kind == BusCycle::in ? TraceEvent::in : TraceEvent::out, c.port, c.value});
    });
  else
    board_.bus().set_observer(nullptr);
}

void Machine::take_interrupt() {
  uint8_t vector = board_.pic().acknowledge();
  clock_.gate().worked = true;
  update_attention(false);  // the handler runs with IF clear
  shared_word_gate& gate = clock_.gate();
  gate.store_mark = false;  // the handler's stores are not the main flow's work
  cpu_.take_interrupt(vector);
  gate.store_mark = cpu_.handler_depth() == 0;
}

void Machine::note_missing_hardware(uint16_t port, int width, uint8_t value) {
  for (const std::string& text : board_.missing_hardware(port, width, value)) publisher_.note(text);
}

uint8_t Machine::in_after_step(uint16_t port) {
  if (clock_.alarm_reached()) attend();
  // A UART of the board's, unobserved: its register read without the bus, and the
  // deadlines worked out again only if the read moved one.
  if (Uart16550* u = board_.uart_at(port)) {
    const uint8_t v = u->read_register(port);
    if (u->deadline_stale()) device_accessed(port);
    return v;
  }
  return in_other(port);
}

uint8_t Machine::in_other(uint16_t port) {
  uint8_t v = board_.bus().read8(port);
  device_accessed(port);
  if (board_.may_be_missing(port)) [[unlikely]]
    note_missing_hardware(port, 1, v);
  return v;
}

void Machine::out_after_step(uint16_t port, uint8_t value) {
  if (clock_.alarm_reached()) attend();
  if (port == PIC1_COMMAND && board_.pic_direct()) {  // the handler's end of interrupt: nothing else to do
    board_.pic().write(0, value);
    return;
  }
  if (port == PIC1_DATA) {  // the 8259A's mask: which IRQs the program lets through now
    const uint8_t imr_before = board_.pic().imr();
    board_.bus().write8(port, value);
    if (uint8_t unmasked = uint8_t(imr_before & ~board_.pic().imr())) note_missing_hardware(port, 1, unmasked);
    return;
  }
  board_.bus().write8(port, value);
  device_accessed(port);
  if (board_.may_be_missing(port)) note_missing_hardware(port, 1, value);
}

void Machine::outw(uint16_t port, uint16_t value) {
  interrupt_point();
  word_cycle_ = true;
  board_.bus().write16(port, value);
  word_cycle_ = false;
  if (trace_) trace_(TraceEvent{TraceEvent::outw, port, value});
  device_accessed(port, 2);
  if (board_.divisor_unnoted()) note_missing_hardware(port, 2, 0);
}

uint16_t Machine::irq_save() {
  interrupt_point();
  uint16_t f = cpu_.flags();
  cpu_.cli();
  if (trace_) trace_(TraceEvent{TraceEvent::irq_save, 0, f});
  return f;
}

void Machine::irq_restore(uint16_t flags) {
  if (trace_) trace_(TraceEvent{TraceEvent::irq_restore, 0, flags});
  cpu_.set_flags(flags);
  interrupt_point();  // POPF: a pending interrupt is taken right after the flag comes back
}

far_ptr Machine::getvect(uint8_t vector) {
  interrupt_point();
  far_ptr p = services_.getvect(vector);
  if (trace_) trace_(TraceEvent{TraceEvent::getvect, vector, uint32_t(p.seg) << 16 | p.off});
  return p;
}

void Machine::setvect(uint8_t vector, far_ptr handler) {
  interrupt_point();
  if (trace_) trace_(TraceEvent{TraceEvent::setvect, vector, uint32_t(handler.seg) << 16 | handler.off});
  services_.setvect(vector, handler);
}

void Machine::deliver_exit_request() { throw ProgramExit{exit_request_.exchange(-1)}; }

void Machine::request_exit(int status) {
  exit_request_.store(status);
  clock_.ring_alarm();
  scheduler_.wake();
}

// An exit request is taken by the interrupt point every caller passes first.
void Machine::poll_keyboard() {
  services_.run_key_script(clock_.now());
  if (services_.deliver_interrupt_keys()) clock_.gate().worked = true;
}

bool Machine::kbhit() {
  interrupt_point();
  if (clock_.now() >= publisher_.due()) publisher_.publish();
  poll_keyboard();
  if (keyboard_.key_waiting()) return true;
  bool idle = idle_sleep_ && !clock_.gate().worked && cpu_.interrupts_taken() == taken_at_poll_;
  if (idle) {
    idle_wait();
    // What fell due while the program slept is taken here, inside the poll, so that the
    // pass after it sees it all and the poll after that may sleep again.
    interrupt_point();
    poll_keyboard();
  }
  clock_.gate().worked = false;
  taken_at_poll_ = cpu_.interrupts_taken();
  return keyboard_.key_waiting();
}

uint8_t Machine::getch() {
  for (;;) {
    interrupt_point();
    if (clock_.now() >= publisher_.due()) publisher_.publish();
    poll_keyboard();
    if (keyboard_.key_waiting()) return keyboard_.take();
    idle_wait();
  }
}

void Machine::idle_wait() {
  scheduler_.idle_wait(Scheduler::Waits{services_.script_due(), publisher_.wake_due(), services_.script_finished(),
                                        exit_request_.load() >= 0});
  // The sleep moved the clock and its limit. Where it reached the alarm (as a jump to the
  // deadline does), the next interrupt point attends and works the alarm out at its end.
  if (!clock_.alarm_reached()) update_attention();
}

// ---- binding ----

Machine* detail::bound_machine = nullptr;
void detail::no_machine_bound() { throw MachineFault("a platform call with no machine bound"); }

MachineBinding::MachineBinding(Machine& m) : machine_(m), previous_(detail::bound_machine) {
  if (previous_) previous_->clock().unbind_gate();
  m.clock().bind_gate(::bound_shared_word_gate);
  detail::bound_machine = &m;
}

MachineBinding::~MachineBinding() {
  machine_.clock().unbind_gate();
  detail::bound_machine = previous_;
  if (previous_)
    previous_->clock().bind_gate(::bound_shared_word_gate);
  else
    __atomic_store_n(&::bound_shared_word_gate.left, -1, __ATOMIC_RELAXED);  // unbound: the alarm at once
}

}  // namespace vpc

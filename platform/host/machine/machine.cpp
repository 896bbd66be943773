#include "machine/machine.h"

#include "base/notes.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "screen/graphics.h"
#include "machine/latency_probe.h"
#include "pc/pic_regs.h"

namespace vpc {

namespace {
// Where the BIOS's own handlers live, and where the program's interrupt entries go.
constexpr uint16_t kBiosSegment = 0xF000;
constexpr uint16_t kBiosIret = 0xFF53;
constexpr uint16_t kBiosIrqHandlers = 0xE000;  // + 16 * IRQ
constexpr uint16_t kProgramSegment = 0x1000;
constexpr uint16_t kProgramEntries = 0x0100;  // + 16 * n
}  // namespace

Machine::Machine(Clock clock) : clock_(clock), graphics_(std::make_unique<Graphics>(screen_)) {
  bus_.attach(PIC1_COMMAND, 2, pic_);

  // BIOS defaults: every vector points at an IRET; the IRQ vectors at a handler that
  // acknowledges the interrupt at the 8259A and returns.
  far_ptr iret{kBiosIret, kBiosSegment};
  cpu_.place_handler(iret, [] {});
  for (int n = 0; n < 256; ++n) cpu_.set_vector(uint8_t(n), iret);
  for (int irq = 0; irq < 8; ++irq) {
    far_ptr p{uint16_t(kBiosIrqHandlers + 16 * irq), kBiosSegment};
    cpu_.place_handler(p, [this] { bus_.write8(PIC1_COMMAND, PIC_EOI); });
    cpu_.set_vector(uint8_t(PIC_IRQ_BASE_VECTOR + irq), p);
  }

  for (size_t i = 0; i < ports_.size(); ++i) {
    Port& p = ports_[i];
    p.line = std::make_unique<NoLine>();
    p.uart = std::make_unique<Uart16550>(clock_, *p.line);
    p.uart->connect_irq([this, i](bool level) { set_irq(i, level); });
    bus_.attach(kComPorts[i].base, 8, *p.uart);
  }

  waker_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  keyboard_.set_waker([this] { wake(); });
  refresh_due();
  status_watch_.shown.program = program_invocation_short_name;
  status_.edit([this](PortStatus& s) { s.program = status_watch_.shown.program; });
}

Machine::~Machine() {
  keyboard_.set_waker(nullptr);
  std::lock_guard<std::mutex> lock(posted_mutex_);
  for (const std::string& n : posted_notes_) write_note(n);
}

void Machine::post_note(std::string text) {
  {
    std::lock_guard<std::mutex> lock(posted_mutex_);
    posted_notes_.push_back(std::move(text));
  }
  notes_posted_.store(true);
  wake();
}

void Machine::deliver_posted_notes() {
  if (!notes_posted_.exchange(false)) return;
  std::vector<std::string> notes;
  {
    std::lock_guard<std::mutex> lock(posted_mutex_);
    notes.swap(posted_notes_);
  }
  for (const std::string& n : notes) note(n);
}

void Machine::plug(int n, std::unique_ptr<Line> line) {
  Port& p = ports_.at(size_t(n - 1));
  p.uart->plug(*line);
  p.line = std::move(line);
  p.line->configure(p.uart->params());
  refresh_due();
}

void Machine::set_latency_probe(LatencyProbe* probe) {
  probe_ = probe;
  if (probe)
    com(1).set_rx_observer([probe](uint8_t b, Nanos t) { probe->byte_received(b, t); });
  else
    com(1).set_rx_observer(nullptr);
  screen_.set_snapshot_observer(probe ? std::function<void(uint64_t)>([probe](uint64_t g) { probe->frame_taken(g); })
                                      : nullptr);
}

void Machine::set_trace(std::function<void(const TraceEvent&)> trace) {
  trace_ = std::move(trace);
  // The bus hands cycles on only while someone traces: every port access would pay for it.
  if (trace_)
    bus_.set_observer([this](const BusCycle& c) {
      if (!word_cycle_) trace_(TraceEvent{c.kind == BusCycle::in ? TraceEvent::in : TraceEvent::out, c.port, c.value});
    });
  else
    bus_.set_observer(nullptr);
}

void Machine::set_irq(size_t port, bool level) {
  ports_[port].irq_out = level;
  int irq = kComPorts[port].irq;
  bool line_level = false;  // two UARTs share each line; the board ORs what they drive
  for (size_t i = 0; i < ports_.size(); ++i)
    if (kComPorts[i].irq == irq && ports_[i].irq_out) line_level = true;
  pic_.set_input(irq, line_level);
}

void Machine::refresh_due() {
  due_stale_ = false;
  Nanos due = events_.empty() ? kNever : events_.front().first;
  for (const Port& p : ports_) {
    due = std::min(due, p.uart->next_deadline());
    due = std::min(due, p.line->service_deadline());
  }
  due_ = due;
}

void Machine::call_at(Nanos at, std::function<void()> event) {
  auto pos = std::find_if(events_.begin(), events_.end(), [&](const auto& e) { return e.first > at; });
  events_.insert(pos, {at, std::move(event)});
  refresh_due();
}

void Machine::catch_up(Nanos now) {
  while (!events_.empty() && events_.front().first <= now) {
    auto event = std::move(events_.front().second);
    events_.erase(events_.begin());
    event();
  }
  for (Port& p : ports_) {
    bool serviced = false;
    if (p.line->service_deadline() <= now) {
      p.line->service(now);
      serviced = true;
    }
    if (serviced || p.uart->next_deadline() <= now) p.uart->advance(now);
  }
  refresh_due();
}

void Machine::take_interrupt() {
  uint8_t vector = pic_.acknowledge();
  activity_ = true;
  cpu_.take_interrupt(vector);
}

// Only the UARTs (and what is plugged into them) have deadlines: an access elsewhere (the
// 8259A, an unclaimed port) cannot move one.
static bool may_move_a_deadline(uint16_t port) {
  for (const ComPort& c : kComPorts)
    if (uint16_t(port - c.base) < 8) return true;
  return false;
}

void Machine::device_accessed(uint16_t port, int width) {
  if (!may_move_a_deadline(port) && (width < 2 || !may_move_a_deadline(uint16_t(port + 1)))) return;
  if (cpu_.interrupts_enabled())
    refresh_due();
  else
    due_stale_ = true;
}

uint8_t Machine::in(uint16_t port) {
  interrupt_point();
  uint8_t v = bus_.read8(port);
  device_accessed(port);
  if (!noted_unclaimed_ && !bus_.claimed(port)) look_for_missing_hardware(port, 1, v);
  return v;
}

void Machine::out(uint16_t port, uint8_t value) {
  interrupt_point();
  if (port == 0x21) {  // the 8259A's mask: which IRQs the program lets through now
    const uint8_t imr_before = pic_.imr();
    bus_.write8(port, value);
    if (uint8_t unmasked = uint8_t(imr_before & ~pic_.imr())) look_for_missing_hardware(port, 1, unmasked);
    return;
  }
  bus_.write8(port, value);
  device_accessed(port);
  if (!noted_unclaimed_ && !bus_.claimed(port)) look_for_missing_hardware(port, 1, value);
}

namespace {
std::string machine_uarts() {
  std::string t;
  for (size_t i = 0; i < kComPorts.size(); ++i) {
    char one[48];
    std::snprintf(one, sizeof one, "%sCOM%zu at 0x%03X, IRQ %d", i ? "; " : "", i + 1, kComPorts[i].base,
                  kComPorts[i].irq);
    t += one;
  }
  return t;
}
}  // namespace

void Machine::note_missing_hardware(const std::string& what) {
  note("virtual PC: " + what + " (this machine's UARTs: " + machine_uarts() + ")");
}

void Machine::look_for_missing_hardware(uint16_t port, int width, uint8_t value) {
  char text[160];
  if (width == 2) {
    bool a_uart = false;
    for (const ComPort& c : kComPorts) a_uart |= c.base == port;
    if (a_uart || noted_divisor_) return;
    noted_divisor_ = noted_unclaimed_ = true;
    std::snprintf(text, sizeof text, "the program sets a UART's divisor at 0x%03X, where no UART begins", port);
    return note_missing_hardware(text);
  }
  if (port == 0x21) {
    // IRQs the program just unmasked: 3 and 4 are the UARTs', 0 to 2 the board's own.
    for (int irq = 5; irq < 8; ++irq) {
      uint8_t bit = uint8_t(1 << irq);
      if (!(value & bit) || (irqs_noted_ & bit)) continue;
      irqs_noted_ |= bit;
      std::snprintf(text, sizeof text, "the program waits for interrupts on IRQ %d, which no UART of this machine raises",
                    irq);
      note_missing_hardware(text);
    }
    return;
  }
  noted_unclaimed_ = noted_divisor_ = true;  // one note for one UART that is not there
  std::snprintf(text, sizeof text, "the program uses port 0x%03X, where nothing answers", port);
  note_missing_hardware(text);
}

void Machine::outw(uint16_t port, uint16_t value) {
  interrupt_point();
  word_cycle_ = true;
  bus_.write16(port, value);
  word_cycle_ = false;
  if (trace_) trace_(TraceEvent{TraceEvent::outw, port, value});
  device_accessed(port, 2);
  if (!noted_divisor_) look_for_missing_hardware(port, 2, 0);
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
  far_ptr p = cpu_.vector(vector);
  if (trace_) trace_(TraceEvent{TraceEvent::getvect, vector, uint32_t(p.seg) << 16 | p.off});
  return p;
}

void Machine::setvect(uint8_t vector, far_ptr handler) {
  interrupt_point();
  if (trace_) trace_(TraceEvent{TraceEvent::setvect, vector, uint32_t(handler.seg) << 16 | handler.off});
  cpu_.set_vector(vector, handler);
}

far_ptr Machine::isr_address(isr_body body) {
  auto it = isr_addresses_.find(body);
  if (it != isr_addresses_.end()) return it->second;
  far_ptr p{uint16_t(kProgramEntries + 16 * isr_addresses_.size()), kProgramSegment};
  cpu_.place_handler(p, body);
  isr_addresses_.emplace(body, p);
  return p;
}

void Machine::console_write(const char* text, size_t n) {
  if (console_)
    console_(text, n);
  else
    write_stdout(text, n);
}

void Machine::write_stdout(const char* text, size_t n) { write_all(1, text, n); }

LineActivity Machine::line_activity() const {
  LineActivity a;
  a.all_ended = true;
  for (const Port& p : ports_)
    if (!p.line->ended()) a.all_ended = false;
  // The last reception counts only once every line has ended; working it out costs a
  // look ahead in every UART.
  if (a.all_ended)
    for (const Port& p : ports_) a.last_rx = std::max(a.last_rx, p.uart->last_rx_time());
  return a;
}

void Machine::run_key_script() {
  if (!script_ || script_->done()) {
    script_due_ = kNever;
    return;
  }
  // A step with a known time is looked at only once that time has come; one that waits for
  // the lines to end (kNever) at every poll.
  Nanos now = clock_.now();
  if (script_due_ != kNever && now < script_due_) return;
  script_due_ = script_->poll(now, line_activity(), keyboard_);
}

void Machine::deliver_exit_request() { throw ProgramExit{exit_request_.exchange(-1)}; }

// An exit request is taken by the interrupt point every caller passes first.
void Machine::deliver_interrupt_keys() {
  for (int n = signalled_interrupts_.exchange(0); n > 0; --n) keyboard_.push_interrupt_key();
  // Without a handler the key stays held, for the first poll after ctrlbrk installs one.
  while (break_handler_ && keyboard_.take_interrupt_key()) {
    activity_ = true;
    if (break_handler_() == 0) throw ProgramExit{0};
  }
}

bool Machine::kbhit() {
  interrupt_point();
  if (clock_.now() >= status_watch_.due) publish_status();
  run_key_script();
  deliver_interrupt_keys();
  if (keyboard_.key_waiting()) return true;
  bool idle = idle_sleep_ && !activity_ && cpu_.interrupts_taken() == taken_at_poll_;
  if (idle) {
    idle_wait();
    // What fell due while the program slept is taken here, inside the poll, so that the
    // pass after it sees it all and the poll after that may sleep again.
    interrupt_point();
    run_key_script();
    deliver_interrupt_keys();
  }
  activity_ = false;
  taken_at_poll_ = cpu_.interrupts_taken();
  return keyboard_.key_waiting();
}

uint8_t Machine::getch() {
  for (;;) {
    interrupt_point();
    if (clock_.now() >= status_watch_.due) publish_status();
    run_key_script();
    deliver_interrupt_keys();
    if (keyboard_.key_waiting()) return keyboard_.take();
    idle_wait();
  }
}

void Machine::wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(waker_.get(), &one, sizeof one);
}

void Machine::request_exit(int status) {
  exit_request_.store(status);
  wake();
}

namespace {
// Behind the host's clock by more than this, an idle poll looks at the lines' descriptors
// before it moves machine time on to the present: what waited in a host buffer while the
// machine was behind then arrives at machine time, and the machine catches up through it
// instead of taking it at the line rate from the present (which would keep the lag).
constexpr Nanos kLookWhenBehind = kMilli;
// The machine's note that it runs behind comes beyond this lag, and the one that it has
// caught up once the lag is below the second.
constexpr Nanos kTrailNoted = kSecond;
constexpr Nanos kTrailGone = 100 * kMilli;
}  // namespace

// Waits (timeout null: until woken) on the waker and on the descriptor of every line that
// has one; a line whose descriptor is ready is then serviced at machine time. After a
// sleep (`slept`, real clock) machine time first moves on to the present, or to the
// deadline the sleep waited for if that is earlier, and every line that reads the host is
// serviced. Returns ppoll's result.
int Machine::poll_lines(const timespec* timeout, bool slept) {
  pollfd fds[5];
  size_t count = 0;
  fds[count++] = pollfd{waker_.get(), POLLIN, 0};
  size_t line_of[5]{};
  for (size_t i = 0; i < ports_.size(); ++i) {
    int fd = ports_[i].line->wait_fd();
    if (fd < 0) continue;
    line_of[count] = i;
    fds[count++] = pollfd{fd, POLLIN, 0};
  }
  int ready = ppoll(fds, count, timeout, nullptr);
  if (slept) clock_.jump_to(std::min(std::min(due_, script_due_), clock_.read_host()));
  if (ready > 0 && fds[0].revents) {
    uint64_t drained;
    [[maybe_unused]] ssize_t r = ::read(waker_.get(), &drained, sizeof drained);
  }
  bool serviced = false;
  for (size_t i = 0; i < ports_.size(); ++i) {
    bool is_ready = false;
    for (size_t k = 1; k < count; ++k)
      if (line_of[k] == i && fds[k].revents) is_ready = true;
    if (!is_ready && !(slept && ports_[i].line->reads_host())) continue;
    Port& p = ports_[i];
    p.line->service(clock_.now());
    p.uart->advance(clock_.now());
    serviced = true;
  }
  if (serviced) refresh_due();
  return ready;
}

bool Machine::lines_have_descriptors() const {
  for (const Port& p : ports_)
    if (p.line->wait_fd() >= 0) return true;
  return false;
}

void Machine::note_trail(Nanos behind) {
  if (!trail_noted_ && behind > kTrailNoted) {
    trail_noted_ = true;
    char text[160];
    std::snprintf(text, sizeof text,
                  "virtual PC: running %.1f s behind the host's clock (the host kept it from running); catching up",
                  double(behind) / double(kSecond));
    note(text);
  } else if (trail_noted_ && behind < kTrailGone) {
    trail_noted_ = false;
    note("virtual PC: caught up with the host's clock");
  }
}

void Machine::idle_wait() {
  refresh_due();  // a device may have been driven directly (tests, benchmarks)
  Nanos now = clock_.now();
  Nanos due = std::min({due_, script_due_, status_wake()});
  if (due <= now) return;
  const timespec zero{};

  if (clock_.is_virtual()) {
    bool descriptors = lines_have_descriptors();
    if (due == kNever) {
      if (!descriptors && !external_input_ && exit_request_.load() < 0)
        throw MachineFault("the program waits for a key, and nothing is left that could press one");
      poll_lines(nullptr, false);
      return;
    }
    // Only host input could come first; keys and requests are looked at by the poll itself.
    if (descriptors && poll_lines(&zero, false) > 0) return;
    clock_.jump_to(due);
    return;
  }

  Nanos host = clock_.read_host();
  if (due <= host) {  // behind: on to what fell due, at once
    clock_.jump_to(due);
    note_trail(host - due);
    return;
  }
  if (host - now > kLookWhenBehind && lines_have_descriptors() && poll_lines(&zero, false) > 0) return;
  note_trail(host - now);
  clock_.jump_to(host);

  // A finished key script is the whole keyboard: as under the virtual clock, nothing is
  // left then that could press a key.
  if (due == kNever && script_ && script_->done() && !lines_have_descriptors() && !external_input_ &&
      exit_request_.load() < 0)
    throw MachineFault("the program waits for a key, and nothing is left that could press one");

  timespec ts{};
  timespec* timeout = nullptr;
  if (due != kNever) {
    Nanos wait = clock_.host_span(std::min(due, kNever - wake_window_) + wake_window_ - host);
    ts.tv_sec = time_t(wait / kSecond);
    ts.tv_nsec = long(wait % kSecond);
    timeout = &ts;
  }
  ++wake_ups_;
  poll_lines(timeout, true);
}

// ---- binding ----

Machine* detail::bound_machine = nullptr;
void detail::no_machine_bound() { throw MachineFault("a platform call with no machine bound"); }

MachineBinding::MachineBinding(Machine& m) : previous_(detail::bound_machine) { detail::bound_machine = &m; }
MachineBinding::~MachineBinding() { detail::bound_machine = previous_; }

}  // namespace vpc

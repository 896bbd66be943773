// The fault soak: the whole program (its own main, a key script) inside a machine of its
// own under the virtual clock, fed by the built-in device with faults at high rates, for a
// given span of line time. Now and then the main flow stalls in the middle of a draw for
// longer than the receive ring lasts (interrupts still taken), so the ring runs full.
//
// What it checks, all the way through:
//   - the batches drawn are exactly those the framing rule gives for the bytes the ring
//     received (the last BatchLen bytes of every 0-terminated run of at least BatchLen
//     non-zero bytes, in order);
//   - UartRxErrCount (mod 2^16) equals the bytes the interrupt routine read from RBR and
//     dropped: those with OE, PE or FE, and those a full ring had no room for;
//   - resident memory does not grow after the first stretch of the run.
//
// The ring's stream is observed on the bus: the interrupt routine reads LSR before every
// byte, and writes IER last, after it has published RXWR; at that write the slots up to
// RXWR are the bytes it stored. What is drawn is taken at PlotFFTbatch (the link wraps it).
//
//   soak_orvane [SECONDS] [FAULTS] [SEED]     (likewise soak_dunvel)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lines/device_sim.h"
#include "display.h"
#include "driver_file.h"
#include "machine/machine.h"
#include "pc/pic_regs.h"
#include "pc/uart_regs.h"
#include "lines/sim_line.h"
#include "uart.h"
#include "uart_state.h"

int pc_program_main(int argc, char* argv[]);
extern "C" void __real__Z12PlotFFTbatchPh(uint8_t* batch);

namespace {

using namespace vpc;

constexpr uint16_t kBase = 0x3F8;
constexpr Nanos kStallEvery = 3 * kSecond;  // line time between the starts of two stalls

long rss_kb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// The line as the UART sees it: every character it takes, counted with its errors.
class TapLine final : public Line {
 public:
  explicit TapLine(const SimConfig& c) : inner_(c) {}
  std::string describe() const override { return inner_.describe(); }
  Nanos rx_ready_at(Nanos now) override { return inner_.rx_ready_at(now); }
  LineChar rx_take() override {
    LineChar c = inner_.rx_take();
    ++taken;
    if (c.errors & LSR_BI) ++breaks;
    else if (c.errors & (LSR_PE | LSR_FE)) ++flagged;
    return c;
  }
  bool ended() const override { return inner_.ended(); }
  uint64_t taken = 0, breaks = 0, flagged = 0;

 private:
  SimLine inner_;
};

struct Soak {
  Machine* machine = nullptr;
  Nanos stall_at = kStallEvery;
  SplitMix64 rng{7};

  // The driver's view, from the bus.
  uint8_t lsr = 0;
  uint64_t rbr_reads = 0, read_breaks = 0, read_errors = 0, read_clean = 0, overruns_seen = 0;
  uint64_t stored = 0;
  uint16_t seen_wr = 0;
  bool ring_tracking = false;

  // The framing rule over the ring's stream, kept as it goes.
  std::deque<uint8_t> segment;  // the newest BatchLen non-zero bytes of the current run
  size_t run = 0;
  std::deque<std::vector<uint8_t>> expected;
  uint64_t batches_expected = 0, batches_drawn = 0, mismatches = 0;

  uint64_t interrupts = 0;
  uint64_t stalls = 0, masked_stalls = 0;
  Nanos stalled = 0;
  long rss_start = -1, rss_end = -1, rss_peak = 0;
  Nanos rss_start_at = 30 * kSecond;
  uint64_t count_checks = 0, count_mismatches = 0;

  void ring_byte(uint8_t b) {
    if (b != 0) {
      segment.push_back(b);
      if (segment.size() > size_t(BatchLen)) segment.pop_front();
      ++run;
      return;
    }
    if (run >= size_t(BatchLen)) {
      expected.emplace_back(segment.begin(), segment.end());
      ++batches_expected;
    }
    segment.clear();
    run = 0;
  }

  void on_bus(const TraceEvent& e) {
    if (e.kind == TraceEvent::in && e.where == kBase + UART_LSR) {
      lsr = uint8_t(e.value);
    } else if (e.kind == TraceEvent::in && e.where == kBase + UART_RBR && ring_tracking) {
      ++rbr_reads;
      if (lsr & LSR_OE) ++overruns_seen;
      if (lsr & LSR_BI) ++read_breaks;
      else if (lsr & (LSR_OE | LSR_PE | LSR_FE)) ++read_errors;
      else ++read_clean;
    } else if (e.kind == TraceEvent::out && e.where == PIC1_COMMAND && ring_tracking) {
      ++interrupts;  // the routine's EOI
    } else if (e.kind == TraceEvent::out && e.where == kBase + UART_IER) {
      if (!ring_tracking && UartIsOpen()) {
        ring_tracking = true;
        seen_wr = RXWR.value;
      }
      while (ring_tracking && seen_wr != RXWR.value) {
        ring_byte(RXBUFFER[seen_wr]);
        ++stored;
        seen_wr = uint16_t((seen_wr + 1) & RING_MASK);
      }
    }
  }

  bool counts_agree() {
    ++count_checks;
    uint64_t dropped = read_errors + (read_clean - stored);
    bool ok = uint16_t(dropped) == UartRxErrCount.value;
    if (!ok) ++count_mismatches;
    return ok;
  }

  void on_draw(const uint8_t* batch) {
    ++batches_drawn;
    if (expected.empty() || !std::equal(expected.front().begin(), expected.front().end(), batch)) {
      if (mismatches++ < 5)
        std::fprintf(stderr, "batch %llu drawn is not the one the ring's stream gives\n",
                     (unsigned long long)batches_drawn);
    }
    if (!expected.empty()) expected.pop_front();
    counts_agree();

    Nanos now = machine->clock().now();
    long rss = rss_kb();
    rss_peak = std::max(rss_peak, rss);
    if (rss_start < 0 && now >= rss_start_at) rss_start = rss;
    rss_end = rss;
    if (now >= stall_at) stall(now);
  }

  // The main flow busy for 0.2 .. 0.8 s, longer than the ring lasts at either rate
  // (1023 bytes: 178 ms at 57600 bit/s, 533 ms at 19200); interrupts keep coming. Every
  // fourth stall begins with interrupts off for 2 .. 20 ms, longer than the 16-byte FIFO
  // lasts, so the UART overruns.
  void stall(Nanos now) {
    Nanos length = 200 * kMilli + Nanos(rng.next() % uint64_t(600 * kMilli));
    Nanos end = now + length;
    if (stalls % 4 == 3) {
      uint16_t flags = machine->irq_save();
      machine->clock().jump_to(now + 2 * kMilli + Nanos(rng.next() % uint64_t(18 * kMilli)));
      machine->irq_restore(flags);
      ++masked_stalls;
    }
    while (machine->clock().now() < end) {
      machine->clock().jump_to(machine->clock().now() + 20 * kMicro);
      machine->interrupt_point();
    }
    ++stalls;
    stalled += length;
    stall_at = end + kStallEvery;
  }
};

Soak* g_soak = nullptr;

}  // namespace

// The link sends the program's calls of PlotFFTbatch here.
extern "C" void __wrap__Z12PlotFFTbatchPh(uint8_t* batch) {
  if (g_soak) g_soak->on_draw(batch);
  __real__Z12PlotFFTbatchPh(batch);
}

namespace {

struct Options {
  int seconds = 600;
  std::string faults = "lost:0.002+zero:0.002+frame:0.002+parity:0.002+noterm:0.02+break:0.02+burst:0.03";
  uint64_t seed = 1;
};

// soak_NAME [SECONDS] [FAULTS] [SEED]
Options parse_options(int argc, char* argv[]) {
  Options o;
  if (argc > 1) o.seconds = std::atoi(argv[1]);
  if (argc > 2) o.faults = argv[2];
  if (argc > 3) o.seed = std::strtoull(argv[3], nullptr, 10);
  return o;
}

// A working directory of its own with the graphics driver file, as the program expects; ""
// when it cannot be entered.
std::string enter_work_dir() {
  char tmpl[] = "/tmp/soak-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  uint8_t buf[kDriverFileMaxSize];
  uint32_t n = driver_file_build(buf);
  std::ofstream(dir + "/SVGA256.BGI", std::ios::binary).write(reinterpret_cast<char*>(buf), n);
  return chdir(dir.c_str()) == 0 ? dir : "";
}

// The machine around the program: the device on COM1, watched by `soak` on the bus, and a
// key that ends the program after the run's line time.
TapLine& set_up(Machine& machine, Soak& soak, const SimConfig& config, int seconds, std::string& console) {
  soak.machine = &machine;
  auto tap = std::make_unique<TapLine>(config);
  TapLine& line = *tap;
  machine.plug(1, std::move(tap));
  machine.services().set_key_script({KeyStep{KeyStep::wait, uint32_t(seconds) * 1000u}, KeyStep{KeyStep::key, 'q'}});
  machine.services().set_console([&console](const char* t, size_t n) { console.append(t, n); });
  machine.set_trace([&soak](const TraceEvent& e) { soak.on_bus(e); });
  soak.rss_start_at = std::min<Nanos>(30 * kSecond, Nanos(seconds) * kSecond / 10);
  return line;
}

struct RunResult {
  int status = 0;
  double host_seconds = 0;
  long rss_before = 0;
};

// The program's own main inside the machine, `soak` seeing every batch it draws.
RunResult run(Machine& machine, Soak& soak) {
  RunResult r;
  r.rss_before = rss_kb();
  auto host_start = std::chrono::steady_clock::now();
  g_soak = &soak;
  {
    MachineBinding bind(machine);
    char name[16], port[] = "com1";
    std::snprintf(name, sizeof name, "%s", pc_this_variant.name);
    char* args[] = {name, port, nullptr};
    try {
      r.status = pc_program_main(2, args);
    } catch (const ProgramExit& e) {
      r.status = e.status;
    }
  }
  g_soak = nullptr;
  r.host_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
  return r;
}

// Prints what the run saw; true when every check holds.
bool report(const Options& o, Soak& soak, const TapLine& line, Machine& machine, const RunResult& r) {
  bool counts_ok = soak.counts_agree();
  const Nanos line_time = machine.clock().now();
  const uint64_t full_dropped = soak.read_clean - soak.stored;
  const bool framing_ok = soak.mismatches == 0 && soak.batches_drawn + soak.expected.size() == soak.batches_expected &&
                          soak.expected.size() <= 1;
  const bool memory_ok = soak.rss_start > 0 && soak.rss_end - soak.rss_start <= 256;
  std::printf("%s: %.1f s of line time in %.1f s, faults %s, seed %llu, exit status %d\n", pc_this_variant.name,
              double(line_time) / 1e9, r.host_seconds, o.faults.c_str(), (unsigned long long)o.seed, r.status);
  std::printf("  line: %llu characters taken by the UART (%llu flagged PE/FE, %llu breaks)\n",
              (unsigned long long)line.taken, (unsigned long long)line.flagged, (unsigned long long)line.breaks);
  std::printf("  driver: %llu interrupts, %llu bytes read from RBR: %llu breaks, %llu with an error (%llu OE), "
              "%llu clean; %llu stored in the ring, %llu lost to a full ring\n",
              (unsigned long long)soak.interrupts, (unsigned long long)soak.rbr_reads,
              (unsigned long long)soak.read_breaks, (unsigned long long)soak.read_errors,
              (unsigned long long)soak.overruns_seen, (unsigned long long)soak.read_clean,
              (unsigned long long)soak.stored, (unsigned long long)full_dropped);
  std::printf("  UartRxErrCount %u, dropped bytes %llu (mod 65536: %u): %s at every one of %llu checks\n",
              unsigned(UartRxErrCount.value), (unsigned long long)(soak.read_errors + full_dropped),
              unsigned(uint16_t(soak.read_errors + full_dropped)),
              counts_ok && soak.count_mismatches == 0 ? "equal" : "DIFFERENT", (unsigned long long)soak.count_checks);
  std::printf("  stalls of the main flow: %llu, %.1f s in all, %llu of them with interrupts off at first\n",
              (unsigned long long)soak.stalls, double(soak.stalled) / 1e9, (unsigned long long)soak.masked_stalls);
  std::printf("  batches: %llu drawn, %llu the ring's stream gives, %llu differ: %s\n",
              (unsigned long long)soak.batches_drawn, (unsigned long long)soak.batches_expected,
              (unsigned long long)soak.mismatches, framing_ok ? "ok" : "WRONG");
  std::printf("  RSS: %ld kB before the program, %ld kB at %.0f s of line time, %ld kB at the end (peak %ld): %s\n",
              r.rss_before, soak.rss_start, double(soak.rss_start_at) / 1e9, soak.rss_end, soak.rss_peak,
              memory_ok ? "no growth" : "GROWS");
  return r.status == 0 && framing_ok && counts_ok && soak.count_mismatches == 0 && memory_ok;
}

}  // namespace

int main(int argc, char* argv[]) {
  const Options options = parse_options(argc, argv);
  SimConfig config;
  try {
    config = parse_sim_options({{"faults", options.faults}, {"seed", std::to_string(options.seed)}}, BatchLen);
  } catch (const SimOptionError& e) {
    std::fprintf(stderr, "soak: %s\n", e.message.c_str());
    return 2;
  }
  const std::string dir = enter_work_dir();
  if (dir.empty()) return 2;

  Soak soak;
  Machine machine(Clock::virtual_time());
  std::string console;
  TapLine& line = set_up(machine, soak, config, options.seconds, console);
  RunResult result = run(machine, soak);
  std::filesystem::remove_all(dir);
  return report(options, soak, line, machine, result) ? 0 : 1;
}

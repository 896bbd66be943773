// The built-in noise-filter device: spectra as the device sends them, `channels` channel
// bytes (each 1..255) and a 0 terminator per batch, with faults of the line and of the
// device injected at chosen rates. Used by the `sim` line and by the device-simulator tool.
//
// The spectra look like a real filter's output: a noise floor that breathes, a few
// carriers that drift, fade and come back elsewhere, and now and then a sweep across the
// band. Everything is drawn from the generator's own PRNG, so one seed gives one stream,
// byte for byte. Faults draw from a second stream: the clean spectra of a seed are the
// same with and without faults.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/line.h"
#include "pc/variants.h"

namespace vpc {

// Rates of the faults, probabilities from 0 to 1.
struct SimFaults {
  // per channel byte
  double lost = 0;    // the byte never arrives
  double zero = 0;    // the byte arrives as 0
  double frame = 0;   // framing error: a garbled byte with LSR_FE
  double parity = 0;  // parity error: one bit flipped, LSR_PE
  // per batch
  double noterm = 0;  // the terminator never arrives
  double brk = 0;     // a break (0 with LSR_BI|LSR_FE) in place of one channel byte
  double burst = 0;   // a noise burst: 4..48 garbled characters in place of as many
  bool operator==(const SimFaults&) const = default;
};

struct SimConfig {
  int channels = pc_default_variant.batch_len;
  uint64_t seed = 1;
  std::optional<uint64_t> batches;  // unset: endless
  SimFaults faults;
};

// A bad option or value, in words for the user.
struct SimOptionError {
  std::string message;
};

// `faults=` syntax: NAME:RATE joined by '+', RATE a decimal from 0 to 1 or a percentage
// ("lost:0.01+noterm:0.5%"); "none" or empty for no faults. Throws SimOptionError.
SimFaults parse_sim_faults(const std::string& text);

// sim's options in order (batches, channels, seed, faults). Throws SimOptionError.
SimConfig parse_sim_options(const std::vector<std::pair<std::string, std::string>>& options,
                            int default_channels);

// The fault names and what they do, for --help and messages.
const char* sim_faults_help();

// splitmix64: small, fast, and the same on every host.
class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    const uint64_t z = mix();
    return z ^ (z >> 31);
  }
  // next() >> (64 - bits) for bits from 1 to 31, without the mix's last step, which
  // changes none of them.
  uint64_t next_high(int bits) { return mix() >> (64 - bits); }
  double uniform() { return double(next() >> 11) * 0x1.0p-53; }  // [0, 1)
  bool chance(double p) { return p > 0 && uniform() < p; }
  int below(int n) { return int(next() % uint64_t(n)); }  // 0..n-1, n > 0
  // |N(0, 1)|: one draw, from a table of the half-normal's quantiles (no maths library
  // call per draw: the device draws one a channel).
  double half_gauss();
  // next() >> 11 for each element of out, in order, as one draw at a time gives them: four
  // at a time where the processor can, unless `wide` is false.
  void next53(std::span<uint64_t> out, bool wide = true);

 private:
  static constexpr uint64_t kStep = 0x9E3779B97F4A7C15ull, kMix1 = 0xBF58476D1CE4E5B9ull, kMix2 = 0x94D049BB133111EBull;
  uint64_t mix() {
    uint64_t z = (state_ += kStep);
    z = (z ^ (z >> 30)) * kMix1;
    return (z ^ (z >> 27)) * kMix2;
  }
#if defined(__x86_64__) && defined(__GNUC__)
  // next53() four at a time with AVX2, as far as whole fours go; the number done.
  [[gnu::target("avx2")]] size_t next53_wide(std::span<uint64_t> out);
#endif

  uint64_t state_;
};

class DeviceSim {
 public:
  explicit DeviceSim(const SimConfig& config);

  // The next character on the wire; false once the configured number of batches has gone
  // out (then it stays false).
  bool next(LineChar& c);

  // The characters next() would give up to the end of a batch, all at once: what is left
  // of the batch under way, else the next batch that has any; empty only once the
  // configured number of batches has gone out. Valid until the next call of take(),
  // next() or spectrum(); take() and next() may be mixed, each character is handed out once.
  std::span<const LineChar> take();

  // Batches begun so far (a batch counts once its first character has been handed out).
  uint64_t batches_started() const { return batches_started_; }
  bool finished() const;
  const SimConfig& config() const { return config_; }

  // The next clean spectrum, channel 0 first, each 1..255 (what next() frames and spoils).
  void spectrum(std::vector<uint8_t>& out);

 private:
  struct Carrier {
    double pos, drift, amp, target, width;
    int life;
  };
  struct Sweep {
    bool active = false;
    double pos = 0, speed = 0, amp = 0;
  };
  static constexpr int kFewestCarriers = 2, kMostCarriers = 4;
  // The peaks are the carriers and the sweep; each reaches one run of channels, whose ends
  // cut the band into at most this many runs.
  static constexpr size_t kMostRuns = 2 * (kMostCarriers + 1) + 1;
  // A run of channels with the same peaks in reach, and the way its channels are made.
  struct Run {
    enum Kind : uint8_t { plain, one, two, mixed };
    int from, to;
    unsigned reaching;  // the peaks in reach: carrier k's bit k, the sweep's above them
    Kind kind;          // when the floor and its noise are in range (see fill_spectrum)
    uint8_t first, second;  // the carriers of one and two, in their order
  };
  void new_carrier(Carrier& c, bool at_start);
  // The channels [from, to) with no peak in reach, their floor and noise in range, from
  // their noises' draws, with AVX2 as far as whole fours go: the end of what it made (the
  // rest is made as without it). Only on x86-64, and called only where the processor has
  // AVX2 (wide_plain_).
  static int plain_wide(int from, int to, double floor, double noise, const double* shape, const double* gauss,
                        const uint64_t* draw, LineChar* out);
  // The next clean spectrum into the data of out[0, channels), whose errors are 0.
  void fill_spectrum(LineChar* out);
  // Cuts the band into runs_ at the ends of the reaches in reach_ends_, and counts the
  // draws a spectrum makes with them.
  void cut_runs();
  void build_batch();
  // Builds batches until one has characters left to hand out; false once the configured
  // number has gone out.
  bool refill();

  SimConfig config_;
  SplitMix64 rng_;
  SplitMix64 fault_rng_;
  uint64_t t_ = 0;  // spectra made
  std::vector<Carrier> carriers_;
  Sweep sweep_;
  std::vector<double> shape_;  // the filter's pass-band shape per channel
  double shape_min_ = 0, shape_max_ = 0;
  decltype(&plain_wide) wide_plain_ = nullptr;  // plain_wide, where the processor has AVX2
  bool byte_faults_ = false;  // any of the per-byte faults has a rate above 0
  bool any_faults_ = false;
  std::vector<uint64_t> draws_;  // a spectrum's draws, made at once (SplitMix64::next53)
  // The runs of the band as the reaches of the last spectrum cut it: a reach moves by a
  // channel only now and then, and the runs are cut again only when one has.
  std::array<int, 2 * (kMostCarriers + 1)> reach_ends_{};  // lo, hi of each carrier's, then the sweep's
  std::array<double, kMostCarriers> reach_pos_{};  // each carrier's pos when its reach was found
  std::array<Run, kMostRuns> runs_{};
  size_t run_count_ = 0;  // 0: not cut yet (a band has a channel)
  size_t draws_needed_ = 0;  // a spectrum's draws with these reaches
  std::vector<LineChar> scratch_;  // spectrum()'s
  std::vector<LineChar> out_;
  size_t out_pos_ = 0;
  uint64_t batches_started_ = 0;
};

}  // namespace vpc

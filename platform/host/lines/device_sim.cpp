#include "lines/device_sim.h"

#include "base/setting_error.h"
#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "pc/uart_regs.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace vpc {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxChannels = 4096;

bool parse_uint(const std::string& s, uint64_t& v, uint64_t max) {
  if (s.empty() || s.size() > 20 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  unsigned long long x = std::strtoull(s.c_str(), nullptr, 10);
  if (errno == ERANGE || x > max) return false;
  v = x;
  return true;
}

bool parse_rate(std::string s, double& rate) {
  bool percent = !s.empty() && s.back() == '%';
  if (percent) s.pop_back();
  if (s.empty() || s.find_first_not_of("0123456789.") != std::string::npos ||
      std::count(s.begin(), s.end(), '.') > 1 || s == ".")
    return false;
  double v = std::strtod(s.c_str(), nullptr);
  if (percent) v /= 100;
  if (!(v >= 0 && v <= 1)) return false;
  rate = v;
  return true;
}

}  // namespace

const char* sim_faults_help() {
  return "faults are NAME:RATE joined by '+', RATE from 0 to 1 or a percentage (0.5%):\n"
         "  per channel byte:\n"
         "    lost     the byte never arrives (its batch comes one byte short)\n"
         "    zero     the byte arrives as 0 (it splits its batch)\n"
         "    frame    framing error: a garbled byte flagged FE\n"
         "    parity   parity error: one bit flipped, flagged PE\n"
         "  per batch:\n"
         "    noterm   the terminator never arrives (the batch runs into the next)\n"
         "    break    a break, a 0 flagged BI and FE, in place of one channel byte\n"
         "    burst    a noise burst: 4 to 48 garbled bytes (some flagged FE, some 0)\n"
         "             in place of as many bytes of the batch\n"
         "  example: faults=lost:0.001+noterm:0.01+burst:0.002";
}

SimFaults parse_sim_faults(const std::string& text) {
  SimFaults f;
  if (text.empty() || text == "none") return f;
  size_t start = 0;
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    if (plus == std::string::npos) plus = text.size();
    std::string item = text.substr(start, plus - start);
    size_t colon = item.find(':');
    std::string name = item.substr(0, colon);
    double* slot = name == "lost"     ? &f.lost
                   : name == "zero"   ? &f.zero
                   : name == "frame"  ? &f.frame
                   : name == "parity" ? &f.parity
                   : name == "noterm" ? &f.noterm
                   : name == "break"  ? &f.brk
                   : name == "burst"  ? &f.burst
                                      : nullptr;
    if (!slot)
      throw SimOptionError{quoted(name) + " is no fault: use lost, zero, frame, parity, noterm, break or burst"};
    if (colon == std::string::npos || !parse_rate(item.substr(colon + 1), *slot))
      throw SimOptionError{"fault " + quoted(item) + " needs a rate from 0 to 1 or a percentage, as in " + name +
                           ":0.01 or " + name + ":1%"};
    start = plus + 1;
  }
  return f;
}

SimConfig parse_sim_options(const std::vector<std::pair<std::string, std::string>>& options,
                            int default_channels) {
  SimConfig c;
  c.channels = default_channels;
  for (const auto& [key, value] : options) {
    uint64_t v = 0;
    if (key == "batches") {
      if (!parse_uint(value, v, UINT64_MAX)) throw SimOptionError{"batches=" + quoted(value) + ": give a whole number"};
      c.batches = v;
    } else if (key == "channels") {
      if (!parse_uint(value, v, kMaxChannels) || v == 0)
        throw SimOptionError{"channels=" + quoted(value) + ": give a number from 1 to " + std::to_string(kMaxChannels)};
      c.channels = int(v);
    } else if (key == "seed") {
      if (!parse_uint(value, v, UINT64_MAX)) throw SimOptionError{"seed=" + quoted(value) + ": give a whole number"};
      c.seed = v;
    } else if (key == "faults") {
      c.faults = parse_sim_faults(value);
    } else {
      throw SimOptionError{quoted(key) + " is no option of sim: use batches, channels, seed or faults"};
    }
  }
  return c;
}

namespace {

// The half-normal's quantiles at the middles of kHalfGaussSteps equal steps of probability,
// found once by Newton's method on its distribution function erf(x / sqrt 2).
constexpr int kHalfGaussBits = 12;
constexpr int kHalfGaussSteps = 1 << kHalfGaussBits;
const std::array<double, kHalfGaussSteps>& half_gauss_quantiles() {
  static const std::array<double, kHalfGaussSteps> table = [] {
    std::array<double, kHalfGaussSteps> t{};
    double x = 0;
    for (int k = 0; k < kHalfGaussSteps; ++k) {
      const double p = (k + 0.5) / kHalfGaussSteps;
      for (int i = 0; i < 40; ++i) {
        const double step = (std::erf(x / std::sqrt(2.0)) - p) / (std::sqrt(2 / kPi) * std::exp(-0.5 * x * x));
        x -= step;
        if (std::fabs(step) < 1e-12) break;
      }
      t[size_t(k)] = x;
    }
    return t;
  }();
  return table;
}

// exp(-d^2 / 2) for d^2 from 0 to 36 (|d| < 6, the reach of a peak), at kBellSteps steps a
// unit of d^2, read with linear interpolation: each step's level and its rise to the next.
constexpr int kBellSteps = 64;
constexpr int kBellReach = 36;
constexpr int kBellPoints = kBellReach * kBellSteps + 2;
struct BellTable {
  std::array<double, kBellPoints> level, rise;
};
const BellTable& bell_table() {
  static const BellTable table = [] {
    BellTable t{};
    for (size_t i = 0; i < t.level.size(); ++i) t.level[i] = std::exp(-0.5 * double(i) / kBellSteps);
    for (size_t i = 0; i + 1 < t.level.size(); ++i) t.rise[i] = t.level[i + 1] - t.level[i];
    return t;
  }();
  return table;
}

// exp(-d^2 / 2) for |d| < 6, given e = 8 * d: e * e is d * d * kBellSteps, exactly.
constexpr double kBellRoot = 8;
static_assert(kBellRoot * kBellRoot == kBellSteps);
double bell(const BellTable& t, double e) {
  const double at = e * e;
  const int64_t i = int64_t(at);  // 0 <= at < kBellReach * kBellSteps
  return t.level[size_t(i)] + t.rise[size_t(i)] * (at - double(i));
}

#if defined(__x86_64__) && defined(__GNUC__)
// Whether the processor has AVX2, asked once: what is done four at a time to a register
// with it gives what is done otherwise, bit for bit.
bool has_avx2() {
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return avx2;
}
#endif

struct Reach {
  int lo, hi;  // the channels [lo, hi) that a peak adds to
};

// A carrier or the sweep as one spectrum sees it. Its d at x is (x - pos) / width; eighth
// is width / 8, so that (x - pos) / eighth is 8 * d exactly (powers of two move no
// rounding), what bell() takes.
struct Peak {
  double pos, eighth, amp;
  Reach reach;
};

// A noise's draw: next_high(kHalfGaussBits), the same top bits of next() >> 11.
constexpr int kGaussShift = 53 - kHalfGaussBits;

// One spectrum's channels, run by run. A channel's level is its floor, its noise, each
// carrier in reach with its jitter and the sweep, added in that order, the PRNG drawn in
// that order: the draws were made before, as next() >> 11, and are taken one after the
// other. All of it in one object of locals: the stores of the bytes could, for all the
// compiler knows, change members of the device.
struct Channels {
  double floor, noise;
  const double* shape;
  const double* gauss;
  const BellTable& bells;
  const uint64_t* draw;  // the next draw
  LineChar* out;  // its errors are 0: only the data is written
  // DeviceSim::plain_wide where the processor has AVX2, else null.
  int (*wide_plain)(int from, int to, double floor, double noise, const double* shape, const double* gauss,
                    const uint64_t* draw, LineChar* out);

  double noise_of(uint64_t d) const { return gauss[d >> kGaussShift]; }
  // The jitter's draw as a number, exactly: below 2^53, it converts as a signed one.
  static double jitter_of(uint64_t d) { return double(int64_t(d)); }
  double base(int i) { return floor * shape[i] + noise * noise_of(*draw++); }
  // The jitter 0.9 + 0.2 * uniform(), uniform()'s 2^-53 taken into the 0.2 (a power of
  // two moves no rounding).
  static constexpr double kJitterStep = 0.2 * 0x1.0p-53;
  double carrier(const Peak& c, double x) {
    return c.amp * bell(bells, (x - c.pos) / c.eighth) * (0.9 + jitter_of(*draw++) * kJitterStep);
  }
  double sweep(const Peak& s, double x) const { return s.amp * bell(bells, (x - s.pos) / s.eighth); }

  // The runs the band is mostly made of. Below, "in range" says that the floor and its
  // noise alone give a level in 1..255 before rounding, for every channel; what a peak
  // adds is never below 0.

  // No peak in reach, in range.
  void plain(int from, int to) {
    int i = from;
    if (wide_plain && to - from >= 4) {
      i = wide_plain(from, to, floor, noise, shape, gauss, draw, out);
      draw += i - from;
    }
#if defined(__SSE2__)
    // Four at a time, two to a register: the same products, sums and cut towards 0 as one at
    // a time. Each channel's character is stored whole, its errors 0.
    const __m128d floors = _mm_set1_pd(floor), noises = _mm_set1_pd(noise), half = _mm_set1_pd(0.5);
    for (; i + 4 <= to; i += 4, draw += 4) {
      const double g0 = noise_of(draw[0]), g1 = noise_of(draw[1]), g2 = noise_of(draw[2]), g3 = noise_of(draw[3]);
      const __m128d low = _mm_add_pd(
          _mm_add_pd(_mm_mul_pd(floors, _mm_loadu_pd(shape + i)), _mm_mul_pd(noises, _mm_set_pd(g1, g0))), half);
      const __m128d high = _mm_add_pd(
          _mm_add_pd(_mm_mul_pd(floors, _mm_loadu_pd(shape + i + 2)), _mm_mul_pd(noises, _mm_set_pd(g3, g2))), half);
      const __m128i levels = _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
      static_assert(sizeof(LineChar) == 2);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(levels, levels));
    }
#endif
    for (; i < to; ++i) out[i].data = uint8_t(int(base(i) + 0.5));
  }

  // One carrier, in range.
  void one(int from, int to, const Peak& c) {
    double x = from;
    int i = from;
#if defined(__SSE2__)
    // Two at a time, one to each half of a register, with the same operations as below.
    const __m128d floors = _mm_set1_pd(floor), noises = _mm_set1_pd(noise), half = _mm_set1_pd(0.5);
    const __m128d pos = _mm_set1_pd(c.pos), eighth = _mm_set1_pd(c.eighth), amp = _mm_set1_pd(c.amp);
    const __m128d jitter_base = _mm_set1_pd(0.9), jitter_step = _mm_set1_pd(kJitterStep);
    __m128d xs = _mm_set_pd(x + 1, x);
    for (; i + 2 <= to; i += 2, x += 2, draw += 4) {
      // A channel's draws: its noise's, then its carrier's jitter's.
      const __m128d gs = _mm_set_pd(noise_of(draw[2]), noise_of(draw[0]));
      const __m128d base = _mm_add_pd(_mm_mul_pd(floors, _mm_loadu_pd(shape + i)), _mm_mul_pd(noises, gs));
      // The bell as bell() reads it, at the two steps.
      const __m128d e = _mm_div_pd(_mm_sub_pd(xs, pos), eighth);
      const __m128d at = _mm_mul_pd(e, e);
      const __m128i steps = _mm_cvttpd_epi32(at);
      const size_t s0 = size_t(_mm_cvtsi128_si32(steps)), s1 = size_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(steps, 1)));
      const __m128d level = _mm_set_pd(bells.level[s1], bells.level[s0]);
      const __m128d rise = _mm_set_pd(bells.rise[s1], bells.rise[s0]);
      const __m128d bell = _mm_add_pd(level, _mm_mul_pd(rise, _mm_sub_pd(at, _mm_cvtepi32_pd(steps))));
      const __m128d js = _mm_set_pd(jitter_of(draw[3]), jitter_of(draw[1]));
      const __m128d jitter = _mm_add_pd(jitter_base, _mm_mul_pd(js, jitter_step));
      const __m128d v = _mm_add_pd(_mm_add_pd(base, _mm_mul_pd(_mm_mul_pd(amp, bell), jitter)), half);
      // As characters, at most 255, errors 0.
      const __m128i levels = _mm_packs_epi32(_mm_cvttpd_epi32(v), _mm_setzero_si128());
      const int both = _mm_cvtsi128_si32(_mm_min_epi16(levels, _mm_set1_epi16(255)));
      std::memcpy(static_cast<void*>(out + i), &both, sizeof both);
      xs = _mm_add_pd(xs, _mm_set1_pd(2));
    }
#endif
    for (; i < to; ++i, ++x) {
      const double v = base(i) + carrier(c, x);
      out[i].data = uint8_t(std::min(int(v + 0.5), 255));
    }
  }

  // Two carriers, a before b, in range.
  void two(int from, int to, const Peak& a, const Peak& b) {
    double x = from;
    for (int i = from; i < to; ++i, ++x) {
      double v = base(i);
      v += carrier(a, x);
      v += carrier(b, x);
      out[i].data = uint8_t(std::min(int(v + 0.5), 255));
    }
  }

  // Anything else: the carriers on[0, count) in their order (none or more), and the sweep
  // if there is one; in range or not.
  void mixed(int from, int to, const Peak* const* on, size_t count, const Peak* swept) {
    for (int i = from; i < to; ++i) {
      const double x = i;
      double v = base(i);
      for (size_t k = 0; k < count; ++k) v += carrier(*on[k], x);
      if (swept) v += sweep(*swept, x);
      // v >= 0: rounding half up is lround's rounding here.
      out[i].data = uint8_t(std::clamp(int(v + 0.5), 1, 255));
    }
  }
};

}  // namespace

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] int DeviceSim::plain_wide(int from, int to, double floor, double noise, const double* shape,
                                                  const double* gauss, const uint64_t* draw, LineChar* out) {
  // The same products, sums and cut towards 0 as Channels::plain(), the noises looked up
  // together. Each channel's character is stored whole, its errors 0.
  int i = from;
  const __m256d floors = _mm256_set1_pd(floor), noises = _mm256_set1_pd(noise), half = _mm256_set1_pd(0.5);
  for (; i + 4 <= to; i += 4, draw += 4) {
    const __m256i steps = _mm256_srli_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(draw)), kGaussShift);
    const __m256d gs = _mm256_i64gather_pd(gauss, steps, sizeof(double));
    const __m256d base = _mm256_add_pd(_mm256_mul_pd(floors, _mm256_loadu_pd(shape + i)), _mm256_mul_pd(noises, gs));
    const __m128i levels = _mm256_cvttpd_epi32(_mm256_add_pd(base, half));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(levels, levels));
  }
  return i;
}
#endif

double SplitMix64::half_gauss() { return half_gauss_quantiles()[size_t(next_high(kHalfGaussBits))]; }

#if defined(__x86_64__) && defined(__GNUC__)
size_t SplitMix64::next53_wide(std::span<uint64_t> out) {
  // Four states to a register; the same integer operations as next(), lane by lane.
  using Lanes = uint64_t __attribute__((vector_size(32)));
  auto mix = [](Lanes& z) {
    z = (z ^ (z >> 30)) * kMix1;
    z = (z ^ (z >> 27)) * kMix2;
    z = (z ^ (z >> 31)) >> 11;
  };
  Lanes state = Lanes{1, 2, 3, 4} * kStep + state_;
  size_t i = 0;
  // Two registers a step while eight are left, then one where four are.
  for (; i + 8 <= out.size(); i += 8) {
    Lanes low = state, high = state + 4 * kStep;
    state += 8 * kStep;
    mix(low);
    mix(high);
    std::memcpy(out.data() + i, &low, sizeof low);
    std::memcpy(out.data() + i + 4, &high, sizeof high);
  }
  if (i + 4 <= out.size()) {
    Lanes z = state;
    mix(z);
    std::memcpy(out.data() + i, &z, sizeof z);
    i += 4;
  }
  state_ += i * kStep;
  return i;
}
#endif

void SplitMix64::next53(std::span<uint64_t> out, bool wide) {
  size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (wide && has_avx2()) i = next53_wide(out);
#else
  (void)wide;
#endif
  for (; i < out.size(); ++i) out[i] = next() >> 11;
}

DeviceSim::DeviceSim(const SimConfig& config)
    : config_(config), rng_(config.seed), fault_rng_(config.seed ^ 0xD1B54A32D192ED03ull) {
  int n = config_.channels;
  shape_.resize(size_t(n));
  // A band-pass response: flat in the middle, rolling off over the outer eighth each side,
  // with a gentle tilt towards the high channels.
  for (int i = 0; i < n; ++i) {
    double x = n > 1 ? double(i) / (n - 1) : 0.5;
    double edge = std::min(x, 1 - x) * 8;
    double roll = edge >= 1 ? 1 : 0.55 + 0.45 * std::sin(edge * kPi / 2);
    shape_[size_t(i)] = roll * (1.05 - 0.15 * x);
  }
  draws_.resize(size_t(n) * (1 + kMostCarriers));  // the most a spectrum draws
#if defined(__x86_64__) && defined(__GNUC__)
  if (has_avx2()) wide_plain_ = &plain_wide;
#endif
  shape_min_ = *std::min_element(shape_.begin(), shape_.end());
  shape_max_ = *std::max_element(shape_.begin(), shape_.end());
  const SimFaults& f = config_.faults;
  byte_faults_ = f.lost > 0 || f.zero > 0 || f.frame > 0 || f.parity > 0;
  any_faults_ = byte_faults_ || f.noterm > 0 || f.brk > 0 || f.burst > 0;
  int count = kFewestCarriers + rng_.below(kMostCarriers - kFewestCarriers + 1);
  carriers_.resize(size_t(count));
  for (Carrier& c : carriers_) new_carrier(c, true);
}

void DeviceSim::new_carrier(Carrier& c, bool at_start) {
  int n = config_.channels;
  c.pos = rng_.uniform() * n;
  c.drift = (rng_.uniform() - 0.5) * 0.05;
  c.amp = at_start ? 60 + rng_.uniform() * 120 : 0;  // a new one rises out of the floor
  c.target = 60 + rng_.uniform() * 140;
  c.width = 0.5 + rng_.uniform() * (n > 64 ? 2.0 : 0.8);
  c.life = 200 + rng_.below(1500);
}

void DeviceSim::spectrum(std::vector<uint8_t>& out) {
  scratch_.resize(size_t(config_.channels));
  fill_spectrum(scratch_.data());
  out.resize(scratch_.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = scratch_[i].data;
}

void DeviceSim::fill_spectrum(LineChar* out) {
  int n = config_.channels;
  double t = double(t_++);
  // The floor breathes on two slow periods, and its noise follows it.
  double floor = 34 + 9 * std::sin(2 * kPi * t / 260) + 4 * std::sin(2 * kPi * t / 47 + 1.3);
  double noise = 4 + floor * 0.12;

  for (size_t k = 0; k < carriers_.size(); ++k) {
    Carrier& c = carriers_[k];
    c.drift = std::clamp(c.drift + (rng_.uniform() - 0.5) * 0.004, -0.08, 0.08);
    c.pos += c.drift;
    if (c.pos < 0 || c.pos > n - 1) {
      c.drift = -c.drift;
      c.pos = std::clamp(c.pos, 0.0, double(n - 1));
    }
    if (rng_.chance(0.01)) c.target = rng_.chance(0.2) ? 0 : 60 + rng_.uniform() * 140;  // fades
    if (--c.life <= 0) c.target = 0;
    c.amp += (c.target - c.amp) * 0.04;
    if (c.life <= 0 && c.amp < 2) {
      new_carrier(c, false);
      reach_ends_[2 * k] = reach_ends_[2 * k + 1] = 0;  // born elsewhere: its reach found afresh
    }
  }
  if (!sweep_.active && rng_.chance(1.0 / 600)) {
    sweep_.active = true;
    sweep_.speed = n / (40 + rng_.uniform() * 160) * (rng_.chance(0.5) ? 1 : -1);
    sweep_.pos = sweep_.speed > 0 ? 0 : n - 1;
    sweep_.amp = 110 + rng_.uniform() * 90;
  }

  // The channels a peak at `pos` of width `width` adds to: those whose d = (i - pos) /
  // width lies strictly between -6 and 6. d grows with i, so they are one run, found with
  // that very test from the channels around pos -+ 6 * width (rounding cannot move d
  // across 6 by a whole channel); lo == hi when it reaches none.
  auto reach = [n](double pos, double width) {
    auto in = [&](int i) {
      const double d = (i - pos) / width;
      return d > -6 && d < 6;
    };
    // int() cuts towards 0, so at most up to the floor of the low end and to one past the
    // floor of the high end.
    int lo = std::max(0, int(pos - 6 * width));
    int hi = std::min(n, int(pos + 6 * width) + 2);
    while (lo < hi && !in(lo)) ++lo;
    while (hi > lo && !in(hi - 1)) --hi;
    return Reach{lo, hi};
  };
  // A carrier's pos lies in [0, n) (a new one's is drawn there, a moving one is kept in
  // [0, n - 1]), and the channel it lies in has |d| < 2: its reach is never empty, so it
  // runs from the first channel with d > -6 to the last with d < 6. At each channel d falls
  // as pos rises, or stays (rounding keeps order): so from the reach at the pos before
  // (`was`), the ends can only move the way pos did, and one test at each end tells whether
  // they did. A new carrier's reach (both ends 0) is found as above.
  auto carrier_reach = [&](double pos, double width, double was, int lo, int hi) {
    if (lo == hi) return reach(pos, width);
    auto d = [&](int i) { return (i - pos) / width; };
    if (pos >= was) {
      while (lo < n - 1 && d(lo) <= -6) ++lo;
      while (hi < n && d(hi) < 6) ++hi;
    } else {
      while (lo > 0 && d(lo - 1) > -6) --lo;
      while (hi > 1 && d(hi - 1) >= 6) --hi;
    }
    return Reach{lo, hi};
  };
  // The peaks as this spectrum sees them; the band is cut into runs again when a reach
  // has moved since the last one (or when it has not been cut yet).
  std::array<Peak, kMostCarriers> carriers;
  const size_t count = carriers_.size();
  bool moved = run_count_ == 0;
  auto keep_ends = [&](size_t peak, const Reach& r) {
    moved |= reach_ends_[2 * peak] != r.lo || reach_ends_[2 * peak + 1] != r.hi;
    reach_ends_[2 * peak] = r.lo;
    reach_ends_[2 * peak + 1] = r.hi;
  };
  for (size_t k = 0; k < count; ++k) {
    const Carrier& c = carriers_[k];
    carriers[k] = Peak{c.pos, c.width / kBellRoot, c.amp,
                       carrier_reach(c.pos, c.width, reach_pos_[k], reach_ends_[2 * k], reach_ends_[2 * k + 1])};
    reach_pos_[k] = c.pos;
    keep_ends(k, carriers[k].reach);
  }
  constexpr double kSweepWidth = 1.2;
  const Peak sweep{sweep_.pos, kSweepWidth / kBellRoot, sweep_.amp,
                   sweep_.active ? reach(sweep_.pos, kSweepWidth) : Reach{0, 0}};
  keep_ends(kMostCarriers, sweep.reach);
  if (moved) cut_runs();
  const double* gauss = half_gauss_quantiles().data();
  // In range (see Channels) when the floor and its noise are, with the band's extremes of
  // both (the table of the noise rises).
  const bool in_range = floor * shape_min_ >= 0.5 && floor * shape_max_ + noise * gauss[kHalfGaussSteps - 1] < 255;

  rng_.next53({draws_.data(), draws_needed_});
  Channels band{floor, noise, shape_.data(), gauss, bell_table(), draws_.data(), out, wide_plain_};
  for (size_t r = 0; r < run_count_; ++r) {
    const Run run = runs_[r];
    switch (in_range ? run.kind : Run::mixed) {
      case Run::plain:
        band.plain(run.from, run.to);
        break;
      case Run::one:
        band.one(run.from, run.to, carriers[run.first]);
        break;
      case Run::two:
        band.two(run.from, run.to, carriers[run.first], carriers[run.second]);
        break;
      case Run::mixed: {
        std::array<const Peak*, kMostCarriers> on;
        size_t on_count = 0;
        for (size_t k = 0; k < count; ++k)
          if (run.reaching & (1u << k)) on[on_count++] = &carriers[k];
        band.mixed(run.from, run.to, on.data(), on_count, (run.reaching & (1u << kMostCarriers)) ? &sweep : nullptr);
        break;
      }
    }
  }

  if (sweep_.active) {
    sweep_.pos += sweep_.speed;
    if (sweep_.pos < -3 || sweep_.pos > n + 2) sweep_.active = false;
  }
}

void DeviceSim::cut_runs() {
  const int n = config_.channels;
  const size_t count = carriers_.size();
  // The band in runs with the same peaks in reach, so that no channel looks at a peak that
  // does not reach it. The peaks in reach are bits, carrier k's bit k and the sweep's
  // above them; an edge is where a reach begins or ends, and flips its peak's bit: as
  // at << kEdgeShift | bit number, so that edges sort as numbers.
  constexpr unsigned kSweepBit = kMostCarriers;
  constexpr unsigned kEdgeShift = 3;
  std::array<unsigned, kMostRuns> edges;
  size_t edge_count = 0;
  auto add_edges = [&](unsigned peak) {
    const int lo = reach_ends_[2 * peak], hi = reach_ends_[2 * peak + 1];
    if (lo == hi) return;
    edges[edge_count++] = unsigned(lo) << kEdgeShift | peak;
    edges[edge_count++] = unsigned(hi) << kEdgeShift | peak;
  };
  // The band's draws: one for each channel and one more for each channel a carrier reaches.
  draws_needed_ = size_t(n);
  for (unsigned k = 0; k < count; ++k) {
    add_edges(k);
    draws_needed_ += size_t(reach_ends_[2 * k + 1] - reach_ends_[2 * k]);
  }
  add_edges(kSweepBit);
  for (size_t e = 1; e < edge_count; ++e) {  // a handful: by insertion
    const unsigned edge = edges[e];
    size_t f = e;
    for (; f > 0 && edges[f - 1] > edge; --f) edges[f] = edges[f - 1];
    edges[f] = edge;
  }
  edges[edge_count++] = unsigned(n) << kEdgeShift;  // the end, flipping a bit no longer looked at

  run_count_ = 0;
  unsigned reaching = 0;
  int from = 0;
  for (size_t e = 0; e < edge_count; ++e) {
    const int to = int(edges[e] >> kEdgeShift);
    if (from < to) {
      // Without the sweep: no carrier, one, two, or more.
      const unsigned rest = reaching & (reaching - 1);
      const Run::Kind kind = reaching == 0                  ? Run::plain
                             : reaching & (1u << kSweepBit) ? Run::mixed
                             : rest == 0                    ? Run::one
                             : (rest & (rest - 1)) == 0     ? Run::two
                                                            : Run::mixed;
      runs_[run_count_++] = Run{from, to, reaching, kind, uint8_t(std::countr_zero(reaching)),
                                uint8_t(std::countr_zero(rest))};
    }
    reaching ^= 1u << (edges[e] & ((1u << kEdgeShift) - 1));
    from = to;
  }
}

void DeviceSim::build_batch() {
  const SimFaults& f = config_.faults;
  const size_t n = size_t(config_.channels);
  out_pos_ = 0;
  if (!any_faults_) {
    // Every batch is its channels and the terminator, no errors among them: only the
    // channels' data changes.
    out_.resize(n + 1);
    fill_spectrum(out_.data());
    return;
  }
  out_.resize(n);
  // fill_spectrum writes the data alone; faults of the batch before may have set errors.
  std::fill(out_.begin(), out_.end(), LineChar{});
  fill_spectrum(out_.data());
  if (byte_faults_) {
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
      LineChar c = out_[i];
      if (fault_rng_.chance(f.lost)) continue;
      if (fault_rng_.chance(f.zero)) c.data = 0;
      if (fault_rng_.chance(f.frame)) c = LineChar{uint8_t(fault_rng_.next()), LSR_FE};
      if (fault_rng_.chance(f.parity)) c = LineChar{uint8_t(c.data ^ (1u << fault_rng_.below(8))), LSR_PE};
      out_[kept++] = c;
    }
    out_.resize(kept);
  }
  if (!fault_rng_.chance(f.noterm)) out_.push_back(LineChar{0, 0});
  if (!out_.empty() && fault_rng_.chance(f.brk)) out_[size_t(fault_rng_.below(int(out_.size())))] = {0, LSR_BI | LSR_FE};
  if (!out_.empty() && fault_rng_.chance(f.burst)) {
    size_t len = size_t(4 + fault_rng_.below(45));
    size_t at = size_t(fault_rng_.below(int(out_.size())));
    for (size_t k = at; k < std::min(out_.size(), at + len); ++k) {
      uint8_t v = fault_rng_.chance(0.2) ? 0 : uint8_t(fault_rng_.next());
      out_[k] = LineChar{v, uint8_t(fault_rng_.chance(0.4) ? LSR_FE : 0)};
    }
  }
}

bool DeviceSim::finished() const {
  return out_pos_ >= out_.size() && config_.batches && batches_started_ >= *config_.batches;
}

bool DeviceSim::refill() {
  while (out_pos_ >= out_.size()) {
    if (config_.batches && batches_started_ >= *config_.batches) return false;
    build_batch();
    ++batches_started_;
  }
  return true;
}

std::span<const LineChar> DeviceSim::take() {
  if (!refill()) return {};
  std::span<const LineChar> rest(out_.data() + out_pos_, out_.size() - out_pos_);
  out_pos_ = out_.size();
  return rest;
}

bool DeviceSim::next(LineChar& c) {
  if (!refill()) return false;
  c = out_[out_pos_++];
  return true;
}

}  // namespace vpc

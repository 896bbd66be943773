#include "lines/device_sim.h"

#include "base/setting_error.h"
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "pc/uart_regs.h"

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
// unit of d^2, read with linear interpolation.
constexpr int kBellSteps = 64;
constexpr int kBellReach = 36;
const std::array<double, kBellReach * kBellSteps + 2>& bell_table() {
  static const std::array<double, kBellReach * kBellSteps + 2> table = [] {
    std::array<double, kBellReach * kBellSteps + 2> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = std::exp(-0.5 * double(i) / kBellSteps);
    return t;
  }();
  return table;
}

// exp(-d^2 / 2) for |d| < 6.
double bell(double d) {
  const double at = d * d * kBellSteps;
  const size_t i = size_t(at);
  const auto& t = bell_table();
  return t[i] + (t[i + 1] - t[i]) * (at - double(i));
}

}  // namespace

double SplitMix64::half_gauss() { return half_gauss_quantiles()[size_t(next() >> (64 - kHalfGaussBits))]; }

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
  int count = 2 + rng_.below(3);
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
  int n = config_.channels;
  double t = double(t_++);
  // The floor breathes on two slow periods, and its noise follows it.
  double floor = 34 + 9 * std::sin(2 * kPi * t / 260) + 4 * std::sin(2 * kPi * t / 47 + 1.3);
  double noise = 4 + floor * 0.12;

  for (Carrier& c : carriers_) {
    c.drift = std::clamp(c.drift + (rng_.uniform() - 0.5) * 0.004, -0.08, 0.08);
    c.pos += c.drift;
    if (c.pos < 0 || c.pos > n - 1) {
      c.drift = -c.drift;
      c.pos = std::clamp(c.pos, 0.0, double(n - 1));
    }
    if (rng_.chance(0.01)) c.target = rng_.chance(0.2) ? 0 : 60 + rng_.uniform() * 140;  // fades
    if (--c.life <= 0) c.target = 0;
    c.amp += (c.target - c.amp) * 0.04;
    if (c.life <= 0 && c.amp < 2) new_carrier(c, false);
  }
  if (!sweep_.active && rng_.chance(1.0 / 600)) {
    sweep_.active = true;
    sweep_.speed = n / (40 + rng_.uniform() * 160) * (rng_.chance(0.5) ? 1 : -1);
    sweep_.pos = sweep_.speed > 0 ? 0 : n - 1;
    sweep_.amp = 110 + rng_.uniform() * 90;
  }

  out.resize(size_t(n));
  for (int i = 0; i < n; ++i) {
    double v = floor * shape_[size_t(i)] + noise * rng_.half_gauss();
    for (const Carrier& c : carriers_) {
      double d = (i - c.pos) / c.width;
      if (d > -6 && d < 6) v += c.amp * bell(d) * (0.9 + 0.2 * rng_.uniform());
    }
    if (sweep_.active) {
      double d = (i - sweep_.pos) / 1.2;
      if (d > -6 && d < 6) v += sweep_.amp * bell(d);
    }
    // v >= 0: rounding half up is lround's rounding here.
    out[size_t(i)] = uint8_t(std::clamp(int(v + 0.5), 1, 255));
  }
  if (sweep_.active) {
    sweep_.pos += sweep_.speed;
    if (sweep_.pos < -3 || sweep_.pos > n + 2) sweep_.active = false;
  }
}

void DeviceSim::build_batch() {
  spectrum(clean_);
  const SimFaults& f = config_.faults;
  out_.clear();
  out_pos_ = 0;
  for (uint8_t b : clean_) {
    if (fault_rng_.chance(f.lost)) continue;
    LineChar c{b, 0};
    if (fault_rng_.chance(f.zero)) c.data = 0;
    if (fault_rng_.chance(f.frame)) c = LineChar{uint8_t(fault_rng_.next()), LSR_FE};
    if (fault_rng_.chance(f.parity)) c = LineChar{uint8_t(c.data ^ (1u << fault_rng_.below(8))), LSR_PE};
    out_.push_back(c);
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

bool DeviceSim::next(LineChar& c) {
  while (out_pos_ >= out_.size()) {
    if (config_.batches && batches_started_ >= *config_.batches) return false;
    build_batch();
    ++batches_started_;
  }
  c = out_[out_pos_++];
  return true;
}

}  // namespace vpc

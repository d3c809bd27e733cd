#include "core/analysis/loudness.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/error.h"

namespace sorvinta {
namespace {

// K-weighting: a high shelf for the head's effect, then a high-pass for the low-frequency
// roll-off; the constants give BS.1770's 48 kHz coefficients and adapt them to any rate.
constexpr double kShelfHz = 1681.974450955533;
constexpr double kShelfDb = 3.999843853973347;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kShelfVbExponent = 0.4996667741545416;
constexpr double kHighPassHz = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;

constexpr double kBlockSeconds = 0.4;
constexpr double kHopSeconds = 0.1;
constexpr double kAbsoluteGate = -70;
constexpr double kRelativeGate = -10;
// Frames filtered per channel before their energies are summed into the blocks: the per-frame
// energies of one chunk are all that is held, whatever the length of the audio.
constexpr size_t kChunk = 4096;

struct Biquad {
  double b0, b1, b2, a1, a2;
};

Biquad shelf(double rate) {
  const double k = std::tan(std::numbers::pi * kShelfHz / rate);
  const double vh = std::pow(10.0, kShelfDb / 20);
  const double vb = std::pow(vh, kShelfVbExponent);
  const double a0 = 1 + k / kShelfQ + k * k;
  return {(vh + vb * k / kShelfQ + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / kShelfQ + k * k) / a0,
          2 * (k * k - 1) / a0, (1 - k / kShelfQ + k * k) / a0};
}

Biquad highPass(double rate) {
  const double k = std::tan(std::numbers::pi * kHighPassHz / rate);
  const double a0 = 1 + k / kHighPassQ + k * k;
  // The numerator is left undivided: the pass band's gain is then exactly that of the
  // reference coefficients.
  return {1, -2, 1, 2 * (k * k - 1) / a0, (1 - k / kHighPassQ + k * k) / a0};
}

// Transposed direct form II, one state pair per channel and section.
struct Section {
  Biquad f;
  double s1 = 0, s2 = 0;
  double run(double x) noexcept {
    const double y = f.b0 * x + s1;
    s1 = f.b1 * x - f.a1 * y + s2;
    s2 = f.b2 * x - f.a2 * y;
    return y;
  }
};

double level(double meanEnergy) noexcept { return -0.691 + 10 * std::log10(meanEnergy); }

// The running sum of the last `block` frame energies, recorded every `hop` frames once a whole
// block is in. The sum is recomputed from the ring at every wrap so that adding and removing
// millions of values cannot leave a drift behind.
class Blocks {
 public:
  Blocks(size_t block, size_t hop) : ring_(block, 0.0), hop_(hop), next_(block) {}
  void add(double e) noexcept {
    sum_ += e - ring_[at_];
    ring_[at_] = e;
    if (++at_ == ring_.size()) {
      at_ = 0;
      sum_ = 0;
      for (double v : ring_) sum_ += v;
    }
    if (++seen_ == next_) {
      values.push_back(std::max(0.0, sum_ / double(ring_.size())));
      next_ += hop_;
    }
  }
  std::vector<double> values;

 private:
  std::vector<double> ring_;
  size_t hop_;
  size_t next_;
  size_t at_ = 0;
  size_t seen_ = 0;
  double sum_ = 0;
};

double gated(const std::vector<double>& blocks) noexcept {
  double sum = 0;
  size_t kept = 0;
  for (double v : blocks)
    if (level(v) >= kAbsoluteGate) {
      sum += v;
      ++kept;
    }
  if (kept == 0) return -INFINITY;
  const double relative = level(sum / double(kept)) + kRelativeGate;
  double sum2 = 0;
  size_t kept2 = 0;
  for (double v : blocks)
    if (level(v) >= kAbsoluteGate && level(v) >= relative) {
      sum2 += v;
      ++kept2;
    }
  // The mean itself passes the relative gate, so at least one block is above it.
  return level(sum2 / double(kept2));
}

}  // namespace

std::optional<double> intLoud(Channels channels, double rate, std::span<const double> dc, double gain) {
  if (channels.size() > 2) fail("モノラル・ステレオのみ対応");
  const size_t n = frameCount(channels);
  checkRate(rate);
  const auto block = size_t(std::llround(kBlockSeconds * rate));
  const auto hop = size_t(std::llround(kHopSeconds * rate));
  if (n < block || block == 0 || hop == 0) return std::nullopt;

  const size_t nc = channels.size();
  std::vector<Section> shelves(nc, Section{shelf(rate)});
  std::vector<Section> highPasses(nc, Section{highPass(rate)});
  Blocks blocks(block, hop);
  blocks.values.reserve((n - block) / hop + 1);
  std::vector<double> energy(kChunk);
  for (size_t from = 0; from < n; from += kChunk) {
    const size_t len = std::min(kChunk, n - from);
    std::fill_n(energy.begin(), len, 0.0);
    for (size_t c = 0; c < nc; ++c) {
      const float* x = channels[c].data() + from;
      const double offset = c < dc.size() ? dc[c] : 0.0;
      Section& sh = shelves[c];
      Section& hp = highPasses[c];
      for (size_t i = 0; i < len; ++i) {
        const double y = hp.run(sh.run((double(x[i]) - offset) * gain));
        energy[i] += y * y;
      }
    }
    for (size_t i = 0; i < len; ++i) blocks.add(energy[i]);
  }
  return gated(blocks.values);
}

std::optional<double> intLoud(Channels channels, double rate) { return intLoud(channels, rate, {}, 1.0); }

PeakReport peakAnalysis(Channels channels) noexcept {
  PeakReport r;
  for (Channel c : channels)
    for (float x : c) {
      const double a = std::fabs(double(x));
      if (a > r.peak) r.peak = a;
      if (a >= 1) ++r.clipped;
    }
  return r;
}

}  // namespace sorvinta

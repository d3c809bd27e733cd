// Rate conversion for the native export (the page renders through Web Audio instead): a
// Kaiser-windowed sinc filter, 32 zero crossings on each side at the lower of the two Nyquist
// frequencies (less 3 %, so the transition band ends below it), beta 9 (about −90 dB stop band).
// The kernel is tabulated at 512 points per zero crossing and interpolated linearly, which keeps
// the table's own error below the stop band for any pair of rates. Input beyond either end of
// the audio is silence, as a buffer source played from time 0 gives it.
#include <cmath>
#include <numbers>
#include <numeric>

#include "core/convert/convert.h"
#include "core/error.h"

namespace sorvinta {

namespace {

constexpr int kZeros = 32;
constexpr int kSteps = 512;
constexpr double kBeta = 9.0;

double besselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

class Kernel {
 public:
  explicit Kernel(double cutoff) : cutoff_(cutoff), table_(size_t(kZeros * kSteps + 2)) {
    const double norm = besselI0(kBeta);
    for (size_t i = 0; i < table_.size(); ++i) {
      const double z = double(i) / kSteps;  // in zero crossings
      const double w = z >= kZeros ? 0 : besselI0(kBeta * std::sqrt(1 - (z / kZeros) * (z / kZeros))) / norm;
      const double s = z == 0 ? 1 : std::sin(std::numbers::pi * z) / (std::numbers::pi * z);
      table_[i] = cutoff * s * w;
    }
  }
  // Half-width in input samples.
  double width() const { return kZeros / cutoff_; }
  // The filter at a distance of `t` input samples.
  double at(double t) const {
    const double z = std::fabs(t) * cutoff_ * kSteps;
    const auto i = size_t(z);
    if (i + 1 >= table_.size()) return 0;
    const double f = z - double(i);
    return table_[i] + (table_[i + 1] - table_[i]) * f;
  }

 private:
  double cutoff_;
  std::vector<double> table_;
};

std::vector<float> resample(std::span<const float> in, int64_t from, int64_t rate, int64_t n,
                            const Kernel& k) {
  std::vector<float> out(static_cast<size_t>(n));
  const auto len = int64_t(in.size());
  const auto half = int64_t(std::ceil(k.width()));
  const auto taps = size_t(2 * half);
  // Output frame j sits at input position j × from / rate: integer part and fraction exactly.
  // The fraction takes one of rate / gcd values, so for the usual rates the filter is computed
  // once per phase; an unusual pair with too many phases reads the table every time.
  const int64_t g = std::gcd(from, rate), phases = rate / g;
  std::vector<double> bank;
  if (uint64_t(phases) * taps <= (uint64_t(1) << 22)) {
    bank.resize(size_t(phases) * taps);
    for (int64_t p = 0; p < phases; ++p) {
      const double frac = double(p * g) / double(rate);
      for (size_t t = 0; t < taps; ++t)
        bank[size_t(p) * taps + t] = k.at(double(int64_t(t) - half + 1) - frac);
    }
  }
  for (int64_t j = 0; j < n; ++j) {
    const int64_t num = j * from;
    const int64_t base = num / rate, rem = num % rate;
    const int64_t first = base - half + 1;
    const int64_t lo = std::max<int64_t>(0, first), hi = std::min<int64_t>(len - 1, base + half);
    double acc = 0;
    if (!bank.empty()) {
      const double* c = bank.data() + size_t(rem / g) * taps;
      for (int64_t i = lo; i <= hi; ++i) acc += double(in[size_t(i)]) * c[i - first];
    } else {
      const double frac = double(rem) / double(rate);
      for (int64_t i = lo; i <= hi; ++i) acc += double(in[size_t(i)]) * k.at(double(i - base) - frac);
    }
    out[size_t(j)] = float(acc);
  }
  return out;
}

}  // namespace

std::vector<std::vector<float>> render(const AudioView& audio, int64_t channels, int64_t rate, int64_t n) {
  if (audio.channels.empty() || channels < 1 || channels > 2 || audio.channels.size() > 2 || rate <= 0 ||
      audio.rate <= 0 || n < 0)
    fail("出力サイズまたはチャンネル数が非対応です");
  // The channel mix first, at the source rate.
  std::vector<std::vector<float>> mixed;
  const size_t frames = size_t(audio.frames);
  if (int64_t(audio.channels.size()) == channels) {
    for (std::span<const float> c : audio.channels) mixed.emplace_back(c.begin(), c.begin() + long(frames));
  } else if (channels == 2) {
    std::vector<float> m(audio.channels[0].begin(), audio.channels[0].begin() + long(frames));
    mixed = {m, m};
  } else {
    std::vector<float> m(frames);
    for (size_t i = 0; i < frames; ++i) m[i] = 0.5f * (audio.channels[0][i] + audio.channels[1][i]);
    mixed.push_back(std::move(m));
  }
  if (rate == audio.rate) {
    for (auto& c : mixed) c.resize(size_t(n), 0.0f);
    return mixed;
  }
  const Kernel kernel(0.97 * std::min(1.0, double(rate) / double(audio.rate)));
  std::vector<std::vector<float>> out;
  for (const auto& c : mixed) out.push_back(resample(c, audio.rate, rate, n, kernel));
  return out;
}

}  // namespace sorvinta

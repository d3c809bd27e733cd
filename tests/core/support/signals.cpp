/*
 * Generates float test signals and combines or reshapes them. Randomness comes from Noise alone:
 * pink, noisy and notes each seed their own, so equal arguments repeat the same samples. The
 * results are plain channel vectors that can be fed to mix, scaled or join, or gathered in a
 * Planar for views and interleaved.
 */
#include "support/signals.h"

#include <cmath>
#include <numbers>

namespace test {

std::vector<sorvinta::Channel> views(const Planar& p) {
  std::vector<sorvinta::Channel> v;
  for (const auto& c : p) v.emplace_back(c);
  return v;
}

double Noise::next() {
  // Xorshift never leaves a zero state; the constructor sets the lowest bit to rule that out.
  x_ ^= x_ << 13;
  x_ ^= x_ >> 7;
  x_ ^= x_ << 17;
  // The divisor is 2^52, so the 53-bit integer maps to [0, 2) before 1 is taken off.
  return double(x_ >> 11) / 4503599627370496.0 - 1.0;  // 53 bits → [−1, 1)
}

std::vector<float> sine(size_t frames, double rate, double hz, double amp) {
  std::vector<float> out(frames);
  for (size_t i = 0; i < frames; ++i)
    out[i] = float(amp * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
  return out;
}

std::vector<float> pink(size_t frames, uint64_t seed, double peakish) {
  Noise n(seed);
  double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
  std::vector<float> out(frames);
  for (size_t i = 0; i < frames; ++i) {
    const double w = n.next();
    b0 = 0.99886 * b0 + w * 0.0555179;
    b1 = 0.99332 * b1 + w * 0.0750759;
    b2 = 0.96900 * b2 + w * 0.1538520;
    b3 = 0.86650 * b3 + w * 0.3104856;
    b4 = 0.55000 * b4 + w * 0.5329522;
    b5 = -0.7616 * b5 - w * 0.0168980;
    const double p = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
    // Stored after the sum, so b6 contributes the previous sample's white value.
    b6 = w * 0.115926;
    out[i] = float(p * 0.11 * peakish);
  }
  return out;
}

std::vector<float> mix(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<float> out(a.size());
  for (size_t i = 0; i < a.size(); ++i) out[i] = a[i] + b[i];
  return out;
}

std::vector<float> scaled(std::vector<float> a, double g) {
  for (float& x : a) x = float(x * g);
  return a;
}

// The first channel sets the length, and the others must be at least as long. Channels {1, 2} and
// {3, 4} give 1, 3, 2, 4.
std::vector<float> interleaved(const Planar& p) {
  std::vector<float> out;
  if (p.empty()) return out;
  out.reserve(p.size() * p[0].size());
  for (size_t i = 0; i < p[0].size(); ++i)
    for (const auto& c : p) out.push_back(c[i]);
  return out;
}

}  // namespace test

namespace test {

std::vector<float> notes(size_t frames, double rate, uint64_t seed, double amp) {
  Noise pick(seed);
  std::vector<float> out(frames);
  size_t next = 0;
  double hz = 0, level = 0, decay = 0, burst = 0, t0 = 0, phase = 0;
  for (size_t i = 0; i < frames; ++i) {
    if (i == next) {
      // A new note: pitch 40..113 Hz, level, length 120..480 ms, decay, and every so often a
      // low thump at its onset (a kick drum).
      hz = 40 * std::pow(2.0, 0.75 * (pick.next() + 1));
      // The draw plus 1 lies in [0, 2), so level runs from 0.2 to 1.0 times amp. The order of the
      // draws matters: moving one changes the notes made from a given seed.
      level = amp * (0.2 + 0.4 * (pick.next() + 1));
      decay = 2 + 5 * (pick.next() + 1);
      // A draw over [-1, 1) exceeds 0.3 about 35 % of the time.
      burst = pick.next() > 0.3 ? amp * 0.8 : 0.0;
      // At 48000 Hz the next onset is 5760 to 23040 samples away. The step must be at least 1, or
      // i passes next and no further note starts.
      next = i + size_t(rate * (0.3 + 0.18 * pick.next()));
      t0 = double(i);
    }
    const double t = (double(i) - t0) / rate;
    // The phase carries over between notes, so a change of pitch does not restart the wave.
    phase += 2 * std::numbers::pi * hz / rate;
    const double tone = std::sin(phase) + 0.4 * std::sin(2 * phase) + 0.2 * std::sin(3 * phase);
    const double kick = std::sin(2 * std::numbers::pi * 55 * t) * std::exp(-30 * t);
    // 1.6 is the sum of the partials' weights 1, 0.4 and 0.2, which keeps the tone within its
    // level.
    out[i] = float(level * std::exp(-decay * t) * tone / 1.6 + burst * kick);
  }
  return out;
}

std::vector<float> noisy(std::vector<float> x, uint64_t seed, double amp) {
  Noise n(seed);
  for (float& v : x) v = float(v + amp * n.next());
  return x;
}

std::vector<float> join(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace test

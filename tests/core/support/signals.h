// Test signals for the analyses, made in memory: planar float channels at a given rate.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "core/analysis/audio.h"

namespace test {

using Planar = std::vector<std::vector<float>>;

// Views of every channel, as the analyses take them.
std::vector<sorvinta::Channel> views(const Planar& p);

// Deterministic white noise in [−1, 1) from a seed.
class Noise {
 public:
  explicit Noise(uint64_t seed) : x_(seed * 0x9E3779B97F4A7C15ull | 1) {}
  double next();

 private:
  uint64_t x_;
};

// `frames` of a sine at `hz` and linear amplitude `amp`, starting at phase 0.
std::vector<float> sine(size_t frames, double rate, double hz, double amp);
// Pink noise (−3 dB per octave, Paul Kellet's filter over white noise) scaled to `peakish`:
// the white source has amplitude 1, so the result stays near ±peakish.
std::vector<float> pink(size_t frames, uint64_t seed, double peakish);
// a[i] + b[i] (equal lengths).
std::vector<float> mix(const std::vector<float>& a, const std::vector<float>& b);
// a[i] × g.
std::vector<float> scaled(std::vector<float> a, double g);
// The channels interleaved (frame by frame), as other libraries take them.
std::vector<float> interleaved(const Planar& p);

}  // namespace test

namespace test {

// Music-like material without repetition, from a seed (the same seed, the same samples):
// notes of 120 to 480 ms at 40 to 113 Hz with two harmonics, each with its own level and decay,
// most with a low thump at the onset, like a bass line with a kick drum.
std::vector<float> notes(size_t frames, double rate, uint64_t seed, double amp = 0.3);
// x with white noise of amplitude `amp` added (a fresh seed: repeats are then not bit-exact).
std::vector<float> noisy(std::vector<float> x, uint64_t seed, double amp);
// a, then b, then c…
std::vector<float> join(std::initializer_list<std::vector<float>> parts);

}  // namespace test

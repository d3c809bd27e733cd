// The conversion's export of 10 minutes of stereo 44.1 kHz from decoded audio (planar floats, as
// the page hands them over): the export WAV at 24 bits with a loop, then FLAC or AIFF from it,
// as one call chain; and the native rate change to 48 kHz that the command-line tool uses.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/convert/convert.h"
#include "core/formats/aiff.h"
#include "core/formats/flac.h"

namespace {

constexpr int64_t kRate = 44100, kFrames = 600 * kRate;

// Two channels of tones with a slow level change and a little noise: music-like, not constant.
const std::vector<std::vector<float>>& planes() {
  static const std::vector<std::vector<float>> p = [] {
    std::vector<std::vector<float>> out(2, std::vector<float>(size_t(kFrames)));
    uint32_t x = 1;
    for (int64_t i = 0; i < kFrames; ++i) {
      const double t = double(i) / kRate, env = 0.5 + 0.4 * std::sin(2 * std::numbers::pi * 0.1 * t);
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      const double noise = (double(x) / 4294967296.0 - 0.5) * 0.02;
      out[0][size_t(i)] = float(env * 0.5 * std::sin(2 * std::numbers::pi * 220 * t) + noise);
      out[1][size_t(i)] = float(env * 0.5 * std::sin(2 * std::numbers::pi * 330 * t) - noise);
    }
    return out;
  }();
  return p;
}

sorvinta::AudioView audio() {
  sorvinta::AudioView a;
  a.rate = kRate;
  a.frames = kFrames;
  for (const auto& c : planes()) a.channels.emplace_back(c);
  return a;
}

std::vector<sorvinta::Loop> loops() {
  sorvinta::Loop l;
  l.start = kRate;
  l.end = kFrames - kRate;
  return {l};
}

void ExportFlac10Min(benchmark::State& s) {
  const auto a = audio();
  for (auto _ : s) {
    sorvinta::Bytes w = sorvinta::exportWav(a, kFrames, 24, loops());
    sorvinta::Bytes f = sorvinta::toFLAC(w);
    benchmark::DoNotOptimize(f.data());
  }
  s.SetItemsProcessed(s.iterations() * kFrames);
}

void ExportAiff10Min(benchmark::State& s) {
  const auto a = audio();
  for (auto _ : s) {
    sorvinta::Bytes w = sorvinta::exportWav(a, kFrames, 24, loops());
    sorvinta::Bytes f = sorvinta::toAIFF(w);
    benchmark::DoNotOptimize(f.data());
  }
  s.SetItemsProcessed(s.iterations() * kFrames);
}

void ExportWav10Min(benchmark::State& s) {
  const auto a = audio();
  for (auto _ : s) {
    sorvinta::Bytes w = sorvinta::exportWav(a, kFrames, 24, loops());
    benchmark::DoNotOptimize(w.data());
  }
  s.SetItemsProcessed(s.iterations() * kFrames);
}

void Render10MinTo48k(benchmark::State& s) {
  const auto a = audio();
  const int64_t n = int64_t(std::floor(double(kFrames) * 48000 / kRate + 0.5));
  for (auto _ : s) {
    auto out = sorvinta::render(a, 2, 48000, n);
    benchmark::DoNotOptimize(out[0].data());
  }
  s.SetItemsProcessed(s.iterations() * kFrames);
}

}  // namespace

BENCHMARK(ExportWav10Min)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ExportFlac10Min)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ExportAiff10Min)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Render10MinTo48k)->Unit(benchmark::kMillisecond)->Iterations(1);

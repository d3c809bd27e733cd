// Native timings of the analyses at the lengths users meet: the loop search in mode "all" and
// the tempo estimate on 3 minutes of stereo at 44.1 kHz, integrated loudness of 10 minutes of
// stereo beside libebur128 on the same samples.
#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core/analysis/detect.h"
#include "core/analysis/loudness.h"
#include "core/analysis/tempo.h"

namespace {

constexpr double kRate = 44100;

// Stereo material with a 7.3 s phrase repeated after a 5 s intro: decaying low notes and
// clicks on a 120 BPM grid, with a little noise.
std::vector<std::vector<float>> piece(double seconds) {
  const auto n = size_t(seconds * kRate), phrase = size_t(7.3 * kRate), intro = size_t(5 * kRate);
  std::vector<std::vector<float>> ch(2, std::vector<float>(n));
  uint64_t x = 88172645463325252ull;
  auto noise = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return double(x >> 11) / 9007199254740992.0 - 0.5;
  };
  for (size_t i = 0; i < n; ++i) {
    const size_t j = i < intro ? i + 1000003 : (i - intro) % phrase;
    const double t = double(j % 11025) / kRate;  // a note every 250 ms
    const double hz = 40 + double((j / 11025 * 7919) % 80);
    const double v = 0.3 * std::exp(-6 * t) * std::sin(2 * std::numbers::pi * hz * double(j) / kRate) +
                     (j % 22050 < 200 ? 0.4 * std::sin(double(j)) : 0.0);
    ch[0][i] = float(v + 0.002 * noise());
    ch[1][i] = float(0.8 * v + 0.002 * noise());
  }
  return ch;
}

std::vector<sorvinta::Channel> views(const std::vector<std::vector<float>>& p) {
  return {sorvinta::Channel(p[0]), sorvinta::Channel(p[1])};
}

void DetectAll3MinStereo(benchmark::State& s) {
  static const auto p = piece(180);
  const auto v = views(p);
  sorvinta::DetectInput in;
  in.channels = v;
  in.rate = kRate;
  in.hi = int64_t(p[0].size());
  in.minSec = 2;
  in.maxSec = 180;
  for (auto _ : s) {
    sorvinta::Progress progress;
    auto out = sorvinta::detect(in, progress);
    benchmark::DoNotOptimize(out);
  }
}

void Tempo3MinStereo(benchmark::State& s) {
  static const auto p = piece(180);
  const auto v = views(p);
  for (auto _ : s) benchmark::DoNotOptimize(sorvinta::tempoAnalyze(v, kRate, 40, 240));
}

const std::vector<std::vector<float>>& tenMinutes() {
  static const auto p = piece(600);
  return p;
}

void IntLoud10MinStereo(benchmark::State& s) {
  const auto v = views(tenMinutes());
  for (auto _ : s) benchmark::DoNotOptimize(sorvinta::intLoud(v, kRate));
}

// libebur128 given the same samples as its callers usually hold them (interleaved floats).
void Libebur128_10MinStereo(benchmark::State& s) {
  const auto& p = tenMinutes();
  std::vector<float> inter(p[0].size() * 2);
  for (size_t i = 0; i < p[0].size(); ++i) {
    inter[2 * i] = p[0][i];
    inter[2 * i + 1] = p[1][i];
  }
  for (auto _ : s) {
    ebur128_state* st = ebur128_init(2, unsigned(kRate), EBUR128_MODE_I);
    ebur128_add_frames_float(st, inter.data(), p[0].size());
    double out = 0;
    ebur128_loudness_global(st, &out);
    ebur128_destroy(&st);
    benchmark::DoNotOptimize(out);
  }
}

}  // namespace

BENCHMARK(DetectAll3MinStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(Tempo3MinStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(IntLoud10MinStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(Libebur128_10MinStereo)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

// Native timings of the core's whole-file calls at the sizes users meet: a 500 MB WAV, a
// 100 MB Ogg Vorbis file, 10 minutes of stereo for the FLAC and AIFF writers.
#include <benchmark/benchmark.h>

#include "bench/files.h"
#include "core/formats/aiff.h"
#include "core/formats/flac.h"
#include "core/formats/ogg.h"
#include "core/formats/wav.h"

namespace {

using sorvinta::Bytes;
using sorvinta::Loop;

// Decimal megabytes, so 500 * kMB asks for 500,000,000 bytes.
constexpr size_t kMB = 1000 * 1000;

Loop loop(int64_t start, int64_t end) {
  Loop l;
  l.start = start;
  l.end = end;
  l.tag = "both";
  return l;
}

// The input is built on the first call and kept until the process ends. Benchmarks fetch it before
// their timing loop, so generating it is not measured, and a later run of the same benchmark
// reuses it.
const Bytes& wav500() {
  static const Bytes b = bench::wavOfSize(500 * kMB);
  return b;
}
const Bytes& ogg100() {
  static const Bytes b = bench::oggOfSize(100 * kMB);
  return b;
}
const Bytes& stereo10() {
  static const Bytes b = bench::stereoWav(600);
  return b;
}

// Call this after the timing loop, when iterations() has its final count. The rate is in bytes of
// input, so for the FLAC save it counts the compressed file and not the samples inside it.
void processed(benchmark::State& s, size_t bytes) { s.SetBytesProcessed(s.iterations() * int64_t(bytes)); }

void WavReadAndSave500MB(benchmark::State& s) {
  const Bytes& in = wav500();
  for (auto _ : s) {
    auto m = sorvinta::wav(in);
    // The save starts again from the original bytes; the parsed result only supplies the loop end.
    // With 125,000,000 four-byte frames the loop runs from 2000 to 124,999,995.
    Bytes out = sorvinta::wavSave(in, loop(2000, m.frames - 5));
    benchmark::DoNotOptimize(out.data());
  }
  processed(s, in.size());
}

void OggReadAndSave100MB(benchmark::State& s) {
  const Bytes& in = ogg100();
  for (auto _ : s) {
    auto m = sorvinta::ogg(in);
    Bytes out = sorvinta::oggSave(in, loop(5, m.frames / 2));
    benchmark::DoNotOptimize(out.data());
  }
  processed(s, in.size());
}

void OggCrc100MB(benchmark::State& s) {
  const Bytes& in = ogg100();
  // One checksum over the whole buffer, without any page parsing.
  for (auto _ : s) benchmark::DoNotOptimize(sorvinta::crc(in));
  processed(s, in.size());
}

void ToFlac10MinStereo(benchmark::State& s) {
  const Bytes& in = stereo10();
  for (auto _ : s) {
    Bytes out = sorvinta::toFLAC(in);
    benchmark::DoNotOptimize(out.data());
  }
  processed(s, in.size());
}

void FlacSave10MinStereo(benchmark::State& s) {
  // Static because the library may call this function several times while it settles the iteration
  // count; the conversion then runs once, outside the timing.
  static const Bytes in = sorvinta::toFLAC(stereo10());
  for (auto _ : s) {
    Bytes out = sorvinta::flacSave(in, loop(1000, 2000000));
    benchmark::DoNotOptimize(out.data());
  }
  processed(s, in.size());
}

void AiffSave10MinStereo(benchmark::State& s) {
  static const Bytes in = sorvinta::toAIFF(stereo10());
  for (auto _ : s) {
    // Ten minutes at 44.1 kHz are 26,460,000 frames, so the loop end of 2,000,000 lies well
    // inside.
    Bytes out = sorvinta::aiffSave(in, loop(1000, 2000000));
    benchmark::DoNotOptimize(out.data());
  }
  processed(s, in.size());
}

BENCHMARK(WavReadAndSave500MB)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(OggReadAndSave100MB)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(OggCrc100MB)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(ToFlac10MinStereo)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(FlacSave10MinStereo)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(AiffSave10MinStereo)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();

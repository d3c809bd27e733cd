// WAV fixtures for the edit and conversion tests: sample data made by sox, chunks split and
// joined again by a walker of the tests' own (not the core's reader), and a libsndfile view of
// what the core wrote.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "support/riff_builder.h"

namespace test {

// A WAV of white noise written by sox: `bits` 8/16/24/32 integer PCM, or 32/64 float with
// `isFloat`. sox writes the extensible format for more than 16 bits.
Bytes soxWav(const std::filesystem::path& dir, int bits, int channels, int frames, bool isFloat = false,
             int rate = 8000);

// The chunks of a RIFF file, in order, by the tests' own walker.
std::vector<Riff::Part> riffParts(sorvinta::View bytes);
// The body of the first chunk with this id (empty when there is none).
Bytes partBody(const std::vector<Riff::Part>& parts, const std::string& id);

// What libsndfile reads from a file: its format, its frames, its instrument loops (start, end
// as libsndfile reports them, play count) and every sample as a double.
struct SndRead {
  bool ok = false;
  std::string error;
  int64_t frames = 0;
  int channels = 0, rate = 0, format = 0;
  struct Loop {
    unsigned start = 0, end = 0, count = 0;
  };
  std::vector<Loop> loops;
  std::vector<double> samples;  // interleaved
};
SndRead sndRead(const std::filesystem::path& path);
SndRead sndRead(const std::filesystem::path& dir, sorvinta::View bytes);

}  // namespace test

/*
 * Obtains WAV files from sox, splits RIFF bytes into chunks and reads audio through libsndfile,
 * giving tests a source and a reader of their own. soxWav and the byte form of sndRead go through
 * numbered files in the caller's folder, while riffParts and partBody work in memory. Failure
 * shows in the result: empty bytes, a shorter list, or ok left false with an error text.
 */
#include "support/wav_fixture.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include "support/ogg_tools.h"

namespace test {

Bytes soxWav(const std::filesystem::path& dir, int bits, int channels, int frames, bool isFloat, int rate) {
  static int serial = 0;
  const auto path = dir / ("sox-" + std::to_string(++serial) + ".wav");
  const std::string encoding =
      isFloat ? "floating-point" : (bits == 8 ? "unsigned-integer" : "signed-integer");
  // -D turns dither off and -R makes the random generator repeatable, so equal arguments give
  // equal noise. The s after the length counts samples, not seconds.
  const std::string cmd = "sox -D -R -r " + std::to_string(rate) + " -n -r " + std::to_string(rate) + " -c " +
                          std::to_string(channels) + " -b " + std::to_string(bits) + " -e " + encoding + " " +
                          quote(path) + " synth " + std::to_string(frames) + "s whitenoise vol 0.9 2>&1";
  RunResult r = run(cmd);
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.output;
  return r.status == 0 ? readFile(path) : Bytes{};
}

std::vector<Riff::Part> riffParts(sorvinta::View b) {
  std::vector<Riff::Part> parts;
  size_t pos = 12;
  while (pos + 8 <= b.size()) {
    const size_t n =
        size_t(b[pos + 4]) | size_t(b[pos + 5]) << 8 | size_t(b[pos + 6]) << 16 | size_t(b[pos + 7]) << 24;
    // A chunk that runs past the end stops the walk; those before it are kept.
    if (pos + 8 + n > b.size()) break;
    Riff::Part p;
    p.id.assign(reinterpret_cast<const char*>(b.data() + pos), 4);
    p.body.assign(b.begin() + std::ptrdiff_t(pos + 8), b.begin() + std::ptrdiff_t(pos + 8 + n));
    parts.push_back(std::move(p));
    // Odd bodies are followed by a pad byte: a length of 5 moves on by 14.
    pos += 8 + n + (n & 1);
  }
  return parts;
}

// The first match wins when an id repeats. A missing chunk and an empty one both give empty bytes.
Bytes partBody(const std::vector<Riff::Part>& parts, const std::string& id) {
  for (const Riff::Part& p : parts)
    if (p.id == id) return p.body;
  return {};
}

SndRead sndRead(const std::filesystem::path& path) {
  SndRead r;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) {
    // There is no handle after a failed open, so the library's error is asked for with null.
    r.error = sf_strerror(nullptr);
    return r;
  }
  r.ok = true;
  r.frames = info.frames;
  r.channels = info.channels;
  r.rate = info.samplerate;
  r.format = info.format;
  SF_INSTRUMENT inst{};
  // A file without instrument data is no error; its loops stay empty.
  if (sf_command(f, SFC_GET_INSTRUMENT, &inst, sizeof inst) == SF_TRUE)
    for (int i = 0; i < inst.loop_count; ++i)
      r.loops.push_back({inst.loops[i].start, inst.loops[i].end, inst.loops[i].count});
  r.samples.resize(size_t(info.frames) * size_t(info.channels));
  sf_command(f, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_FALSE);
  if (sf_readf_double(f, r.samples.data(), info.frames) != info.frames) {
    r.ok = false;
    r.error = "short read";
  }
  sf_close(f);
  return r;
}

SndRead sndRead(const std::filesystem::path& dir, sorvinta::View bytes) {
  static int serial = 0;
  const auto path = dir / ("read-" + std::to_string(++serial) + ".bin");
  writeFile(path, bytes);
  return sndRead(path);
}

}  // namespace test

// Fades, inserted silence and gain on WAV files made by sox. The expected samples are computed
// here from the source's own bytes with the curves written out again; frames outside the edit
// must keep the source's bytes exactly. libsndfile reads every result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "core/edit/edit.h"
#include "core/formats/wav.h"
#include "support/error_of.h"
#include "support/ogg_tools.h"
#include "support/riff_builder.h"
#include "support/wav_fixture.h"

namespace {

using sorvinta::Bytes;
using sorvinta::EditResult;
using test::errorOf;

// One sample of interleaved little-endian data as an integer value (8-bit with 128 removed)
// or, for floats, the stored value.
double sampleAt(const Bytes& data, size_t index, int bits, bool isFloat) {
  // The index counts single samples, not frames, so index times width is the byte offset in
  // interleaved data.
  const size_t w = size_t(bits / 8), o = index * w;
  uint64_t u = 0;
  for (size_t k = 0; k < w; ++k) u |= uint64_t(data[o + k]) << (8 * k);
  if (isFloat) {
    if (bits == 32) {
      float f;
      uint32_t v = uint32_t(u);
      // Copying the low 32 bits gives the float with that bit pattern, where a cast would convert
      // the number.
      std::memcpy(&f, &v, 4);
      return f;
    }
    double d;
    std::memcpy(&d, &u, 8);
    return d;
  }
  if (bits == 8) return double(u) - 128;
  // Flipping the sign bit and subtracting it extends the sign for 16, 24 and 32 bits alike: for 16
  // bits 0xFFFF becomes 0x7FFF - 0x8000 = -1, and 0x8000 becomes -32768.
  const uint64_t sign = uint64_t(1) << (bits - 1);
  return double(int64_t(u ^ sign) - int64_t(sign));
}

// Each curve maps 0 to 0 and 1 to 1, so a fade meets silence at one end and the untouched level at
// the other; fast does it with log10 of 1 and of 10. Linear has no branch of its own and takes the
// last return.
double curve(const std::string& name, double t) {
  if (name == "slow") return std::pow(t, 2);
  if (name == "fast") return std::log10(1 + 9 * t);
  if (name == "smooth") return 3 * t * t - 2 * t * t * t;
  if (name == "sine") return std::sin(std::numbers::pi * t / 2);
  return t;
}

struct Format {
  int bits, channels;
  bool isFloat;
};
const Format kFormats[] = {{8, 2, false},  {16, 1, false}, {24, 2, false},
                           {32, 1, false}, {32, 2, true},  {64, 1, true}};

TEST(Fade, CurvesOverTheRangeAndNothingElse) {
  test::Scratch s;
  const int frames = 2000, a = 300, b = 1100;
  for (const Format& fm : kFormats) {
    const Bytes src = test::soxWav(s.dir, fm.bits, fm.channels, frames, fm.isFloat);
    ASSERT_FALSE(src.empty());
    const Bytes srcData = test::partBody(test::riffParts(src), "data");
    for (const char* name : {"linear", "slow", "fast", "smooth", "sine"}) {
      for (const char* mode : {"in", "out"}) {
        SCOPED_TRACE(std::to_string(fm.bits) + "-bit " + (fm.isFloat ? "float " : "") + name + " " + mode);
        sorvinta::FxParam p;
        p.curve = name;
        const EditResult r = sorvinta::fxW(src, mode, a, b, p);
        EXPECT_EQ(r.frames, frames);
        EXPECT_TRUE(r.dropped.empty());
        const auto parts = test::riffParts(r.bytes);
        const Bytes data = test::partBody(parts, "data");
        ASSERT_EQ(data.size(), srcData.size());
        // Range bounds are frames, so they are scaled by the bytes of a frame, 6 for 24-bit
        // stereo.
        const size_t align = size_t(fm.channels * fm.bits / 8);
        // Outside the range: the source's bytes.
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + long(a * align), srcData.begin()));
        EXPECT_TRUE(
            std::equal(data.begin() + long(b * align), data.end(), srcData.begin() + long(b * align)));
        // Inside: value × gain, rounded half up for integers.
        for (int i = a; i < b; ++i) {
          // Dividing by b - a - 1 = 799 makes the last faded frame, 1099, reach t = 1 exactly, so
          // the fade touches both end values.
          const double t = double(i - a) / double(b - a - 1);
          // A fade-out mirrors time and not gain: a quarter of the way through, slow gives 0.75
          // squared = 0.5625, not 1 - 0.0625.
          const double g = curve(name, std::string(mode) == "in" ? t : 1 - t);
          for (int c = 0; c < fm.channels; ++c) {
            const size_t at = size_t(i * fm.channels + c);
            const double v = sampleAt(srcData, at, fm.bits, fm.isFloat);
            // A 32-bit float is rounded once, after a product in double. For integers floor(x +
            // 0.5) turns -2.5 into -2, where std::round would give -3; 8-bit values are scaled
            // around their midpoint, since sampleAt has taken 128 away.
            const double want =
                fm.isFloat ? (fm.bits == 32 ? double(float(v * g)) : v * g) : std::floor(v * g + 0.5);
            // 64-bit floats keep the curve's own rounding, which depends on how it is written.
            if (fm.bits == 64)
              ASSERT_NEAR(sampleAt(data, at, 64, true), want, std::fabs(want) * 1e-12) << "frame " << i;
            else
              ASSERT_EQ(sampleAt(data, at, fm.bits, fm.isFloat), want) << "frame " << i << " channel " << c;
          }
        }
        // Every chunk but data is the source's.
        const auto srcParts = test::riffParts(src);
        // The chunks are paired by position, which needs equal counts.
        ASSERT_EQ(parts.size(), srcParts.size());
        for (size_t k = 0; k < parts.size(); ++k) {
          if (parts[k].id != "data") {
            EXPECT_EQ(parts[k].body, srcParts[k].body) << parts[k].id;
          }
        }
      }
    }
    // One result for each format, a sine fade-out, also goes through libsndfile.
    const test::SndRead back =
        test::sndRead(s.dir, sorvinta::fxW(src, "out", a, b, sorvinta::FxParam{"sine", 1, {}}).bytes);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.frames, frames);
  }
}

TEST(Fade, ShortRanges) {
  // 16-bit mono, every sample 1000: a linear fade-out over 3 frames is 1, 0.5, 0; a fade over
  // one frame silences it.
  Bytes data;
  // These two bytes are 0x03E8 = 1000 with the low byte first.
  for (int i = 0; i < 8; ++i) data.insert(data.end(), {0xE8, 0x03});
  test::Riff r;
  r.add("fmt ", test::fmtBody(1, 1, 44100, 16)).add("data", data);
  const Bytes src = r.build();
  auto values = [](const Bytes& file) {
    std::vector<int> v;
    const Bytes d = test::partBody(test::riffParts(file), "data");
    // The cast to int16_t brings back the sign, which the two bytes joined as an int lack.
    for (size_t i = 0; i + 1 < d.size(); i += 2) v.push_back(int16_t(d[i] | d[i + 1] << 8));
    return v;
  };
  // Frames 2, 3 and 4 have t = 0, 0.5 and 1 and the gain is 1 - t; frame 5 is already outside the
  // range.
  EXPECT_EQ(values(sorvinta::fxW(src, "out", 2, 5, {}).bytes),
            (std::vector<int>{1000, 1000, 1000, 500, 0, 1000, 1000, 1000}));
  EXPECT_EQ(values(sorvinta::fxW(src, "in", 2, 5, {}).bytes),
            (std::vector<int>{1000, 1000, 0, 500, 1000, 1000, 1000, 1000}));
  // With one frame b - a - 1 is 0, so the usual division has no answer; the expected gain is 0.
  EXPECT_EQ(values(sorvinta::fxW(src, "in", 7, 8, {}).bytes),
            (std::vector<int>{1000, 1000, 1000, 1000, 1000, 1000, 1000, 0}));
  // A cue list survives a fade as it is.
  r.add("cue ", Bytes(28, 5));
  // A fade moves no frame, so cue positions stay valid and the chunk is kept, unlike with inserted
  // silence.
  const auto parts = test::riffParts(sorvinta::fxW(r.build(), "in", 0, 8, {}).bytes);
  EXPECT_EQ(test::partBody(parts, "cue "), Bytes(28, 5));
}

// 1 s of silence at 44.1 kHz into a stereo 16-bit file with two loops, at several places.
TEST(Silence, InsertsZerosAndMovesTheLoops) {
  test::Scratch s;
  const int frames = 50000;
  const Bytes sox = test::soxWav(s.dir, 16, 2, frames, false, 44100);
  ASSERT_FALSE(sox.empty());
  const std::vector<test::SmplLoop> loops = {{3, 0, 10000, 29999, 2, 4}, {0, 0, 40000, 49999, 0, 0}};
  test::Riff r;
  r.chunks = test::riffParts(sox);
  r.add("smpl", test::smplBody(loops, Bytes{9, 9}));
  r.add("cue ", Bytes(28, 1));
  r.add("LIST", Bytes{'I', 'N', 'F', 'O'});
  const Bytes src = r.build();
  const Bytes srcData = test::partBody(test::riffParts(src), "data");
  // A start moves when it is at or after the insertion point, an end only when it is after it. At
  // 10000 the first loop moves whole to 54100 to 74100; at 20000 it grows by 44100 frames; at
  // 30000 it stays and the second one moves. Silence at 50000 leaves the second loop's end where
  // it is.
  struct Case {
    const char* name;
    int64_t at;
    unsigned s0, e0, s1, e1;  // expected loops, end exclusive
  } cases[] = {
      {"start", 0, 54100, 74100, 84100, 94100},      {"end", frames, 10000, 30000, 40000, 50000},
      {"at IN", 10000, 54100, 74100, 84100, 94100},  {"inside", 20000, 10000, 74100, 84100, 94100},
      {"at OUT", 30000, 10000, 30000, 84100, 94100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In this mode the last number is a length in frames, not an end.
    const EditResult e = sorvinta::fxW(src, "silence", double(c.at), 44100, {});
    EXPECT_EQ(e.frames, frames + 44100);
    EXPECT_EQ(e.dropped, std::vector<std::string>{"cue "});
    const auto parts = test::riffParts(e.bytes);
    Bytes want(srcData.begin(), srcData.begin() + c.at * 4);
    want.resize(want.size() + 44100 * 4, 0);
    want.insert(want.end(), srcData.begin() + c.at * 4, srcData.end());
    EXPECT_TRUE(test::partBody(parts, "data") == want);
    // The smpl chunk's other fields (cue id, fraction, sampler data) are copied.
    const Bytes smpl = test::partBody(parts, "smpl");
    // The first loop record starts at byte 36; the cue id is its first field and the fraction lies
    // 16 bytes in.
    EXPECT_EQ(sorvinta::u32(smpl, 36), 3u);
    EXPECT_EQ(sorvinta::u32(smpl, 36 + 16), 2u);
    // That is 36 for the header, 48 for two loops and 2 of sampler data, which an insertion keeps
    // although a cut drops it.
    EXPECT_EQ(smpl.size(), 36 + 48 + 2u);
    EXPECT_EQ(test::partBody(parts, "LIST"), (Bytes{'I', 'N', 'F', 'O'}));
    const test::SndRead back = test::sndRead(s.dir, e.bytes);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.frames, frames + 44100);
    ASSERT_EQ(back.loops.size(), 2u);
    EXPECT_EQ(back.loops[0].start, c.s0);
    EXPECT_EQ(back.loops[0].end, c.e0);
    EXPECT_EQ(back.loops[0].count, 4u);
    EXPECT_EQ(back.loops[1].start, c.s1);
    EXPECT_EQ(back.loops[1].end, c.e1);
  }
}

TEST(Silence, EightBitZeroIs128AndFactFollows) {
  test::Scratch s;
  const Bytes src = test::soxWav(s.dir, 8, 1, 100, false);
  ASSERT_FALSE(src.empty());
  const Bytes data = test::partBody(test::riffParts(sorvinta::fxW(src, "silence", 50, 10, {}).bytes), "data");
  ASSERT_EQ(data.size(), 110u);
  // 8-bit WAV samples are unsigned around 128, so zero bytes would be a full negative swing and
  // not silence.
  for (size_t i = 50; i < 60; ++i) EXPECT_EQ(data[i], 128) << i;
  const Bytes f = test::soxWav(s.dir, 32, 1, 100, true);
  // Position 100 is the end of the file and still valid, so the silence is appended: 100 + 25 =
  // 125.
  const EditResult e = sorvinta::fxW(f, "silence", 100, 25, {});
  EXPECT_EQ(sorvinta::u32(test::partBody(test::riffParts(e.bytes), "fact"), 0), 125u);
  EXPECT_EQ(test::sndRead(s.dir, e.bytes).frames, 125);
}

TEST(Gain, ScalesRemovesDcAndClampsIntegers) {
  // 16-bit stereo: 0.9 of full scale, +6 dB clamps to 32767 (and -32768 below).
  auto file16 = [](std::vector<int16_t> v) {
    Bytes d;
    // Going through uint16_t before the shift takes the high byte from the bit pattern, also for
    // negative values.
    for (int16_t x : v) d.insert(d.end(), {uint8_t(x), uint8_t(uint16_t(x) >> 8)});
    test::Riff r;
    r.add("fmt ", test::fmtBody(1, 2, 44100, 16)).add("data", d);
    return r.build();
  };
  auto values = [](const Bytes& file) {
    std::vector<int> v;
    const Bytes d = test::partBody(test::riffParts(file), "data");
    for (size_t i = 0; i + 1 < d.size(); i += 2) v.push_back(int16_t(d[i] | d[i + 1] << 8));
    return v;
  };
  const double g6 = std::pow(10, 6.0 / 20);
  const Bytes a = file16({29491, -29491, 100, 200, 1000, -1000});
  // The gain is about 1.995, so 29491 would become about 58842 and is held at 32767, its negative
  // at -32768. The range covers frame 0 alone, so the other four values stay.
  EXPECT_EQ(values(sorvinta::fxW(a, "amp", 0, 1, sorvinta::FxParam{"", g6, {}}).bytes),
            (std::vector<int>{32767, -32768, 100, 200, 1000, -1000}));
  // DC per channel: (v/32768 - dc) × g, rounded half up, over frames [1, 3).
  const double dc0 = 100.0 / 32768, dc1 = -50.0 / 32768;
  // Frame 1 gives (100 - 100) × 0.5 = 0 and (200 + 50) × 0.5 = 125, frame 2 gives 450 and -475.
  // The offsets are fractions of full scale, hence the division by 32768 above.
  EXPECT_EQ(values(sorvinta::fxW(a, "amp", 1, 3, sorvinta::FxParam{"", 0.5, {dc0, dc1}}).bytes),
            (std::vector<int>{29491, -29491, 0, 125, 450, -475}));
  // Float samples are not clamped.
  test::Scratch s;
  const Bytes f = test::soxWav(s.dir, 32, 1, 100, true);
  const Bytes fd = test::partBody(test::riffParts(f), "data");
  const Bytes out =
      test::partBody(test::riffParts(sorvinta::fxW(f, "amp", 0, 100, {"", 4, {0.25}}).bytes), "data");
  // The offset comes off before the gain is applied, and the product is rounded to float once.
  for (size_t i = 0; i < 100; ++i)
    ASSERT_EQ(sampleAt(out, i, 32, true), double(float((sampleAt(fd, i, 32, true) - 0.25) * 4))) << i;
}

TEST(SampleEdit, RefusalsChangeNothing) {
  auto file = [](const Bytes& fmt, size_t dataBytes, int dataChunks = 1, const Bytes* fact = nullptr) {
    test::Riff r;
    r.add("fmt ", fmt);
    if (fact) r.add("fact", *fact);
    for (int i = 0; i < dataChunks; ++i) r.add("data", test::ramp(dataBytes));
    return r.build();
  };
  const Bytes pcm = file(test::fmtBody(1, 2, 44100, 16), 400);  // 100 frames
  // A 24-bit container with 20 valid bits is refused; its 600 data bytes are 100 whole frames of
  // 6, so the size is not the cause.
  Bytes extBadValid = test::fmtExtensible(2, 44100, 24, 20, 1);
  Bytes extTail = test::fmtExtensible(2, 44100, 16, 16, 1);
  // Byte 30 lies inside the sub-format GUID, past the format code at bytes 24 and 25.
  extTail[30] ^= 1;
  const Bytes shortFact = {1};
  const std::string range = "範囲を確認してください";
  // For silence the two numbers are position and length, so 101 fails as a position beyond 100
  // frames and 0 as an empty length. The last case asks for 131072000 new frames; with the 100
  // already there the data would be 400 bytes over 524288000.
  struct Case {
    const char* name;
    Bytes bytes;
    const char* mode;
    double a, b;
    std::string message;
  } cases[] = {
      {"fade past the end", pcm, "in", 50, 101, range},
      {"fade empty", pcm, "out", 50, 50, range},
      {"fade reversed", pcm, "out", 60, 50, range},
      {"fraction", pcm, "in", 0.5, 10, range},
      {"negative", pcm, "in", -1, 10, range},
      {"silence past the end", pcm, "silence", 101, 10, range},
      {"silence of 0 frames", pcm, "silence", 10, 0, range},
      {"gain past the end", pcm, "amp", 0, 101, range},
      {"12-bit", file(test::fmtBody(1, 2, 44100, 12, 4), 400), "in", 0, 10, "非対応の WAV 形式"},
      {"16-bit float", file(test::fmtBody(3, 2, 44100, 16), 400), "in", 0, 10, "非対応の WAV 形式"},
      {"two data chunks", file(test::fmtBody(1, 2, 44100, 16), 400, 2), "in", 0, 10, "非対応の WAV 形式"},
      {"partial frame", file(test::fmtBody(1, 2, 44100, 16), 401), "in", 0, 10, "非対応の WAV 形式"},
      {"valid bits", file(extBadValid, 600), "in", 0, 10, "非対応の拡張 WAV"},
      {"sub-format tail", file(extTail, 400), "in", 0, 10, "非対応の拡張 WAV"},
      {"short fact", file(test::fmtBody(1, 2, 44100, 16), 400, 1, &shortFact), "silence", 0, 10,
       "不正な fact"},
      {"too large", pcm, "silence", 0, 524288000.0 / 4, "書き出しサイズが大きすぎます"},
  };
  for (const Case& c : cases) {
    const Bytes before = c.bytes;
    EXPECT_EQ(errorOf([&] { sorvinta::fxW(c.bytes, c.mode, c.a, c.b, {}); }), c.message) << c.name;
    EXPECT_EQ(c.bytes, before) << c.name;
  }
  // At the limit exactly it is done (100 + 131071900 frames of 4 bytes = 500 MiB).
  EXPECT_EQ(sorvinta::fxW(pcm, "silence", 0, 524288000.0 / 4 - 100, {}).frames, 131072000);
}

}  // namespace

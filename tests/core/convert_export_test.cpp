// The export steps of the conversion: the plan's limits, the loops at a new rate, the export WAV
// read back by libsndfile, the rate change measured against the exact signal, and WAV decoding
// compared with libsndfile's.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <numbers>

#include "core/convert/convert.h"
#include "core/formats/wav.h"
#include "support/error_of.h"
#include "support/ogg_tools.h"
#include "support/wav_fixture.h"

namespace {

using sorvinta::Bytes;
using test::errorOf;

sorvinta::Meta source(int64_t rate, int64_t frames, int64_t channels) {
  sorvinta::Meta m;
  m.kind = "WAV";
  m.rate = rate;
  m.frames = frames;
  m.channels = channels;
  return m;
}

TEST(ExportPlan, FramesAndLimits) {
  const std::string size = "出力サイズまたはチャンネル数が非対応です";
  struct Case {
    const char* name;
    sorvinta::Meta meta;
    const char* format;
    int64_t rate;
    int bits;
    int64_t channels;
    int64_t frames;  // expected, or 0 for a refusal
    std::string message;
  } cases[] = {
      {"same", source(44100, 1000, 2), "WAV", 0, 32, 0, 1000, ""},
      {"to 48k", source(44100, 441000, 2), "FLAC", 48000, 24, 0, 480000, ""},
      {"rounds half up", source(44100, 3, 1), "WAV", 22050, 16, 0, 2, ""},  // 1.5 → 2
      {"ogg is 32-bit", source(44100, 10, 1), "OGG", 0, 16, 0, 10, ""},
      {"other format", source(44100, 10, 1), "MP3", 0, 16, 0, 0, "Unsupported export format"},
      {"no frames", source(44100, 0, 2), "WAV", 0, 16, 0, 0, size},
      {"rounds to none", source(96000, 1, 2), "WAV", 44100, 16, 0, 0, size},
      {"three channels", source(44100, 10, 3), "WAV", 0, 16, 0, 0, size},
      {"three asked", source(44100, 10, 2), "WAV", 0, 16, 3, 0, size},
      // 500 MiB of 32-bit stereo is 65536000 frames; one more is refused.
      {"at the limit", source(48000, 65536000, 2), "WAV", 0, 32, 0, 65536000, ""},
      {"over the limit", source(48000, 65536001, 2), "WAV", 0, 32, 0, 0, size},
      {"over after resampling", source(44100, 65536000, 2), "WAV", 48000, 32, 0, 0, size},
  };
  for (const Case& c : cases) {
    if (c.message.empty()) {
      const auto p = sorvinta::exportPlan(c.meta, c.format, c.rate, c.bits, c.channels);
      EXPECT_EQ(p.frames, c.frames) << c.name;
      if (std::string(c.format) == "OGG") {
        EXPECT_EQ(p.bits, 32) << c.name;
      }
    } else {
      EXPECT_EQ(errorOf([&] { sorvinta::exportPlan(c.meta, c.format, c.rate, c.bits, c.channels); }),
                c.message)
          << c.name;
    }
  }
}

TEST(ExportLoops, ScaledClippedOrDropped) {
  auto loop = [](int64_t a, int64_t b) {
    sorvinta::Loop l;
    l.start = a;
    l.end = b;
    l.count = 2;
    l.cue = 5;
    return l;
  };
  // 44100 → 48000 over n = 480000 frames.
  const auto out = sorvinta::exportLoops(
      {loop(44100, 88200), loop(400000, 441000), loop(440000, 440001), loop(441000, 441001)}, 44100, 48000,
      480000);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].start, 48000);
  EXPECT_EQ(out[0].end, 96000);
  EXPECT_EQ(out[0].count, 2);
  EXPECT_EQ(out[0].cue, 5u);
  EXPECT_EQ(out[1].start, 435374);  // 400000 × 48000 / 44100 = 435374.1
  EXPECT_EQ(out[1].end, 480000);
  EXPECT_EQ(out[2].start, 478912);  // 478911.56 and 478912.65: one frame
  EXPECT_EQ(out[2].end, 478913);
  // The last one starts at n: empty, dropped. Down to a third of the rate, [12, 13) becomes
  // [4, 4), dropped too.
  EXPECT_TRUE(sorvinta::exportLoops({loop(12, 13)}, 48000, 16000, 100).empty());
  // Exact halves round up: 5507 × 44100 / 44056 is 5512.5 and 27535 × 44100 / 44056 is
  // 27562.5 (the ratio 44100 / 44056 taken first gives 5512.4999… and 27562.4999…).
  const auto half = sorvinta::exportLoops({loop(5507, 27535)}, 44056, 44100, 100000);
  ASSERT_EQ(half.size(), 1u);
  EXPECT_EQ(half[0].start, 5513);
  EXPECT_EQ(half[0].end, 27563);
}

TEST(ExportWav, SamplesAndLoopsThroughLibsndfile) {
  test::Scratch s;
  std::vector<float> l = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 0.25f, 2.0f, -2.0f, 0.999999f};
  std::vector<float> r(l.size());
  for (size_t i = 0; i < l.size(); ++i) r[i] = -l[i] / 3;
  sorvinta::AudioView a;
  a.rate = 32000;
  a.frames = int64_t(l.size());
  a.channels = {l, r};
  sorvinta::Loop loop;
  loop.start = 2;
  loop.end = 9;
  loop.count = 7;
  sorvinta::Loop second = loop;
  second.start = 4;
  second.end = 6;
  const int64_t n = 12;  // three frames past the audio: silence
  for (int bits : {16, 24, 32}) {
    SCOPED_TRACE(bits);
    const Bytes w = sorvinta::exportWav(a, n, bits, {loop, second});
    const test::SndRead back = test::sndRead(s.dir, w);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.frames, n);
    EXPECT_EQ(back.rate, 32000);
    EXPECT_EQ(back.format & SF_FORMAT_SUBMASK, bits == 16   ? SF_FORMAT_PCM_16
                                               : bits == 24 ? SF_FORMAT_PCM_24
                                                            : SF_FORMAT_FLOAT);
    ASSERT_EQ(back.loops.size(), 2u);
    EXPECT_EQ(back.loops[0].start, 2u);
    EXPECT_EQ(back.loops[0].end, 9u);
    EXPECT_EQ(back.loops[0].count, 7u);
    EXPECT_EQ(back.loops[1].start, 4u);
    const double scale = std::ldexp(1.0, bits - 1);
    for (size_t i = 0; i < size_t(n); ++i) {
      for (int c = 0; c < 2; ++c) {
        const double x = i < l.size() ? double(c == 0 ? l[i] : r[i]) : 0;
        // Integers: round(x × scale) clamped; libsndfile reads them back over the same scale.
        const double want =
            bits == 32 ? x : std::clamp(std::floor(x * scale + 0.5), -scale, scale - 1) / scale;
        EXPECT_EQ(back.samples[i * 2 + size_t(c)], want) << "frame " << i << " channel " << c;
      }
    }
    const auto parts = test::riffParts(w);
    EXPECT_EQ(!test::partBody(parts, "fact").empty(), bits == 32);
  }
}

// The writer fed in pieces (any order of channels, pieces of odd sizes, samples past `n`) gives
// the same file as the whole audio at once; a writer refuses what the page cannot send and is
// spent once finished.
TEST(ExportWav, PiecesGiveTheSameFile) {
  std::vector<float> l(1001), r(1001);
  for (size_t i = 0; i < l.size(); ++i) {
    l[i] = float(std::sin(double(i) * 0.37)) * 1.2f;  // some beyond full scale
    r[i] = float(i % 17) / 16.0f - 0.5f;
  }
  sorvinta::AudioView a;
  a.rate = 44100;
  a.frames = int64_t(l.size());
  a.channels = {l, r};
  sorvinta::Loop loop;
  loop.start = 10;
  loop.end = 900;
  for (int bits : {16, 24, 32}) {
    SCOPED_TRACE(bits);
    const int64_t n = 995;
    sorvinta::ExportWavWriter w(44100, 2, n, bits);
    for (size_t from = 0; from < r.size(); from += 97) w.put(1, int64_t(from), std::span(r).subspan(from));
    for (size_t from = 0; from < l.size(); from += 250)
      w.put(0, int64_t(from), std::span(l).subspan(from, std::min<size_t>(250, l.size() - from)));
    EXPECT_EQ(w.finish({loop}), sorvinta::exportWav(a, n, bits, {loop}));
    EXPECT_EQ(errorOf([&] { w.finish({}); }), "内部エラー: 書き出しデータの組み立てに失敗しました");
  }
  sorvinta::ExportWavWriter w(44100, 2, 10, 16);
  EXPECT_EQ(errorOf([&] { w.put(2, 0, l); }), "内部エラー: 書き出しデータの組み立てに失敗しました");
  EXPECT_EQ(errorOf([&] { w.put(0, -1, l); }), "内部エラー: 書き出しデータの組み立てに失敗しました");
  EXPECT_EQ(errorOf([] { sorvinta::ExportWavWriter(44100, 2, 10, 8); }), "Unsupported export format");
  EXPECT_EQ(errorOf([] { sorvinta::ExportWavWriter(0, 2, 10, 16); }), "出力サイズまたはチャンネル数が非対応です");
  EXPECT_EQ(errorOf([] { sorvinta::ExportWavWriter(44100, 3, 10, 16); }), "出力サイズまたはチャンネル数が非対応です");
  EXPECT_EQ(errorOf([] { sorvinta::ExportWavWriter(44100, 2, 131072001, 16); }),
            "出力サイズまたはチャンネル数が非対応です");
}

// A 1 kHz sine through each rate change, compared with the exact sine at the new rate away
// from the ends: the error must stay far below the signal.
TEST(Render, RateChangeKeepsTheSignal) {
  struct Case {
    int64_t from, to;
  } cases[] = {{44100, 48000},
               {48000, 44100},
               {44100, 96000},
               {96000, 44100},
               {22050, 44100},
               // Pairs with many filter phases: one precomputed, one read from the table each time.
               {44100, 47999},
               {96000, 44099}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " → " + std::to_string(c.to));
    const int64_t frames = c.from;  // one second
    std::vector<float> x(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i)
      x[size_t(i)] = float(0.5 * std::sin(2 * std::numbers::pi * 1000 * double(i) / double(c.from)));
    sorvinta::AudioView a;
    a.rate = c.from;
    a.frames = frames;
    a.channels = {x};
    const int64_t n = int64_t(std::floor(double(frames) * double(c.to) / double(c.from) + 0.5));
    const auto out = sorvinta::render(a, 1, c.to, n);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(int64_t(out[0].size()), n);
    double err = 0, sig = 0;
    for (int64_t j = n / 10; j < n - n / 10; ++j) {
      const double want = 0.5 * std::sin(2 * std::numbers::pi * 1000 * double(j) / double(c.to));
      err += std::pow(out[0][size_t(j)] - want, 2);
      sig += want * want;
    }
    const double db = 10 * std::log10(err / sig);
    RecordProperty("error_db_" + std::to_string(c.from) + "_" + std::to_string(c.to), std::to_string(db));
    EXPECT_LT(db, -80.0);
  }
}

TEST(Render, ChannelsMixAsWebAudioDoes) {
  std::vector<float> l = {1, 0.5f, -1}, r = {0, 0.5f, 1};
  sorvinta::AudioView st;
  st.rate = 8000;
  st.frames = 3;
  st.channels = {l, r};
  const auto mono = sorvinta::render(st, 1, 8000, 4);
  EXPECT_EQ(mono, (std::vector<std::vector<float>>{{0.5f, 0.5f, 0, 0}}));
  sorvinta::AudioView mo = st;
  mo.channels = {l};
  const auto up = sorvinta::render(mo, 2, 8000, 3);
  EXPECT_EQ(up, (std::vector<std::vector<float>>{l, l}));
}

TEST(WavDecode, SameAsLibsndfile) {
  test::Scratch s;
  struct F {
    int bits;
    bool isFloat;
  } formats[] = {{8, false}, {16, false}, {24, false}, {32, false}, {32, true}, {64, true}};
  for (const F& f : formats) {
    SCOPED_TRACE(f.bits);
    const Bytes w = test::soxWav(s.dir, f.bits, 2, 500, f.isFloat);
    const auto planes = sorvinta::wavDecode(w);
    const test::SndRead back = test::sndRead(s.dir, w);
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(planes.size(), 2u);
    ASSERT_EQ(planes[0].size(), 500u);
    for (size_t i = 0; i < 500; ++i)
      for (size_t c = 0; c < 2; ++c) ASSERT_EQ(planes[c][i], float(back.samples[i * 2 + c])) << i;
  }
}

}  // namespace

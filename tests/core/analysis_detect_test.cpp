// The automatic loop search on pieces built here: a phrase repeated after an intro, with noise
// laid over everything so that no repeat is bit-exact. In every mode the top candidate must be
// a loop of the phrase's length (or a multiple) inside the repeats, to the precision of the
// mode's last pass; plus the refusals, degenerate audio, progress and cancel.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/analysis/detect.h"
#include "support/error_of.h"
#include "support/signals.h"

namespace {

using sorvinta::Candidate;
using sorvinta::DetectInput;
using sorvinta::DetectMode;
using sorvinta::DetectPrecision;
using sorvinta::LoopRange;
using test::Planar;

constexpr double kRate = 44100;
constexpr int64_t kGrid = 1103;  // round(44100 × 0.025)

// intro (3 s) + phrase × 3 + outro (2 s); the phrase is 4.37 s, not a whole number of blocks.
struct Piece {
  Planar channels;
  int64_t repeatsFrom = 0;  // the first frame of the first phrase
  int64_t phrase = 0;       // its length in frames
  int64_t repeats = 3;
  int64_t frames() const { return int64_t(channels[0].size()); }
  int64_t repeatsTo() const { return repeatsFrom + repeats * phrase; }
};

Piece makePiece(size_t channels = 2, bool outro = true, double rate = kRate) {
  Piece p;
  const auto intro = size_t(3 * rate), phrase = size_t(4.37 * rate), tail = size_t(2 * rate);
  for (size_t c = 0; c < channels; ++c) {
    const uint64_t s = 10 * c;
    std::vector<float> ph = test::notes(phrase, rate, s + 2);
    std::vector<float> x = test::join({test::notes(intro, rate, s + 1), ph, ph, ph});
    if (outro) x = test::join({x, test::notes(tail, rate, s + 3)});
    p.channels.push_back(test::noisy(x, s + 4, 0.0005));
  }
  p.repeatsFrom = int64_t(intro);
  p.phrase = int64_t(phrase);
  return p;
}

DetectInput request(const Piece& p, const std::vector<sorvinta::Channel>& views, DetectMode mode) {
  DetectInput in;
  in.channels = views;
  in.rate = kRate;
  in.lo = 0;
  in.hi = p.frames();
  in.minSec = 2;
  in.maxSec = double(p.frames()) / kRate;
  in.mode = mode;
  return in;
}

std::vector<Candidate> run(const DetectInput& in) {
  sorvinta::Progress progress;
  auto out = sorvinta::detect(in, progress);
  EXPECT_TRUE(out.has_value());
  return out.value_or(std::vector<Candidate>{});
}

// How far the loop's length is from a whole number (≥ 1) of phrases, in frames.
int64_t offPhrase(const Candidate& c, int64_t phrase) {
  const int64_t len = c.end - c.start;
  const int64_t k = std::max<int64_t>(1, (len + phrase / 2) / phrase);
  return std::abs(len - k * phrase);
}

// The loop lies inside the repeats (its content from IN repeats at OUT).
bool insideRepeats(const Candidate& c, const Piece& p, int64_t slack) {
  return c.start >= p.repeatsFrom - slack && c.end <= p.repeatsTo() + slack;
}

TEST(Detect, EveryModeFindsThePhraseAsItsTopCandidate) {
  const Piece p = makePiece();
  const auto views = test::views(p.channels);
  const int64_t inRepeats = p.repeatsFrom + p.phrase / 3;  // a loop start inside the repeats
  // How close the top candidate's length must come to whole phrases. The block search pairs
  // blocks (50 ms here) and then moves each end by up to half a block to the best join, which
  // in music with sustained low notes may lie a pitch period away from the exact repeat (a
  // join as clean, the loop a few milliseconds longer or shorter): one block. "opt" moves each
  // end by up to 2048 frames. The fixed modes end on 1/64 of their 25 ms grid.
  const int64_t block = 2205, shifted = 17;
  struct Case {
    std::string name;
    DetectMode mode;
    std::function<void(DetectInput&)> set;
    int64_t precision;
  };
  const Case cases[] = {
      {"all", DetectMode::all, [](DetectInput&) {}, block},
      {"all, fast", DetectMode::all, [](DetectInput& in) { in.precision = DetectPrecision::fast; },
       2 * block},
      {"all, high", DetectMode::all, [](DetectInput& in) { in.precision = DetectPrecision::high; },
       block / 2},
      {"all, no long-loop preference", DetectMode::all, [](DetectInput& in) { in.intro = false; }, block},
      {"range over the last two repeats", DetectMode::range,
       [&](DetectInput& in) {
         in.lo = p.repeatsFrom + p.phrase - 1000;
         in.hi = p.frames();
       },
       block},
      {"opt from a loop 700 frames late and 900 too long", DetectMode::opt,
       [&](DetectInput& in) {
         in.existing = LoopRange{inRepeats + 700, inRepeats + 700 + p.phrase + 900};
         in.minSec = double(p.phrase + 900 - 4096) / kRate;
         in.maxSec = double(p.phrase + 900 + 4096) / kRate;
       },
       2 * 2048},
      // The fixed modes rank the pairs of a 25 ms grid (1103 frames here) by their seam before
      // shifting the best 32: the phrase's length is put on that grid.
      {"fixstart", DetectMode::fixstart,
       [&](DetectInput& in) {
         in.existing = LoopRange{inRepeats, inRepeats + 1000};
         in.minSec = (double(p.phrase - 100 * kGrid) - 0.5) / kRate;
       },
       shifted},
      {"fixend", DetectMode::fixend,
       [&](DetectInput& in) {
         in.existing = LoopRange{0, p.repeatsTo() - 5000};
         in.maxSec = (double(p.phrase + 50 * kGrid) + 0.5) / kRate;
       },
       shifted},
      {"beat: one phrase as 4 bars of 4 beats", DetectMode::beat,
       [&](DetectInput& in) {
         const double seconds = double(p.phrase) / kRate;
         in.minSec = seconds - 0.05;
         in.maxSec = seconds + 0.05;
       },
       shifted},
  };
  for (const Case& c : cases) {
    DetectInput in = request(p, views, c.mode);
    c.set(in);
    const auto out = run(in);
    ASSERT_FALSE(out.empty()) << c.name;
    const Candidate& top = out[0];
    EXPECT_LE(offPhrase(top, p.phrase), c.precision) << c.name << ": " << top.start << ".." << top.end;
    EXPECT_TRUE(insideRepeats(top, p, c.precision)) << c.name << ": " << top.start << ".." << top.end;
    EXPECT_GE(top.start, in.lo) << c.name;
    EXPECT_LE(top.end, in.hi) << c.name;
    // Whatever the length, the join itself continues the waveform.
    EXPECT_LT(sorvinta::seam(views, top.start, top.end), 0.02) << c.name;
    EXPECT_GT(top.score, 50) << c.name;
    for (size_t i = 1; i < out.size(); ++i) EXPECT_GE(out[i - 1].score, out[i].score) << c.name;
    EXPECT_LE(out.size(), 8u) << c.name;
    if (c.mode == DetectMode::fixstart) {
      for (const Candidate& k : out) EXPECT_EQ(k.start, in.existing->start);
    }
    if (c.mode == DetectMode::fixend) {
      for (const Candidate& k : out) EXPECT_EQ(k.end, in.existing->end);
    }
    if (c.mode == DetectMode::opt) {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_LE(std::abs(top.start - in.existing->start), 2048 + 2 * (2048 / 24));
    }
    if (c.mode == DetectMode::beat) {
      for (const Candidate& k : out) EXPECT_NEAR(double(k.end - k.start), double(p.phrase), 1.0);
    }
  }
}

TEST(Detect, TailEndsNearTheEndOfTheRange) {
  // The piece ends with its third repeat, so a loop can end at the very end.
  const Piece p = makePiece(2, false);
  const auto views = test::views(p.channels);
  DetectInput in = request(p, views, DetectMode::tail);
  // Starts step by ceil(hi / 500) from the longest length back: the phrase lies on that grid.
  const int64_t thin = (in.hi + 499) / 500;
  in.maxSec = (double(p.phrase + 20 * thin) + 0.5) / kRate;
  const auto out = run(in);
  ASSERT_FALSE(out.empty());
  EXPECT_LE(offPhrase(out[0], p.phrase), 17);
  for (const Candidate& c : out) EXPECT_GE(double(c.end), double(in.hi) - 3 * kRate);
}

TEST(Detect, CandidatesAreApartAtBothEnds) {
  const Piece p = makePiece();
  const auto views = test::views(p.channels);
  for (DetectMode mode : {DetectMode::all, DetectMode::tail, DetectMode::song}) {
    DetectInput in = request(p, views, mode);
    const auto out = run(in);
    const double apart = (mode == DetectMode::all ? 0.25 : 0.2) * kRate;
    // Block search: apart from the block positions they came from, which lie within half a
    // block (plus the refine radius) of the final frames; a third of the gap is kept here.
    const double need = mode == DetectMode::all ? apart / 3 : apart;
    for (size_t i = 0; i < out.size(); ++i)
      for (size_t j = i + 1; j < out.size(); ++j)
        EXPECT_FALSE(std::fabs(double(out[i].start - out[j].start)) < need &&
                     std::fabs(double(out[i].end - out[j].end)) < need)
            << i << " and " << j;
  }
}

TEST(Detect, PeriodicToneScoresNearOneHundred) {
  // 441 Hz at 44.1 kHz: a period of exactly 100 frames, so every loop of whole periods joins
  // without a trace.
  Planar tone = {test::sine(size_t(10 * kRate), kRate, 441, 0.5)};
  const auto views = test::views(tone);
  Piece p;
  p.channels = tone;
  DetectInput in = request(p, views, DetectMode::all);
  const auto out = run(in);
  ASSERT_FALSE(out.empty());
  EXPECT_GT(out[0].score, 95);
  EXPECT_EQ((out[0].end - out[0].start) % 100, 0);
}

TEST(Detect, Refusals) {
  const Piece p = makePiece(1);
  const auto views = test::views(p.channels);
  std::vector<float> shorter(p.channels[0].begin(), p.channels[0].end() - 1);
  const std::vector<sorvinta::Channel> uneven = {views[0], shorter};
  struct Case {
    std::string name;
    std::function<void(DetectInput&)> set;
    std::string error;
  };
  const Case cases[] = {
      {"as given", [](DetectInput&) {}, ""},
      {"no channels", [](DetectInput& in) { in.channels = {}; }, "解析する音声ファイルを選択してください。"},
      {"channels of two lengths", [&](DetectInput& in) { in.channels = uneven; },
       "デコード結果が一致しないか非対応チャンネル"},
      {"rate 0", [](DetectInput& in) { in.rate = 0; }, "サンプルレートが不正です"},
      {"shortest 0", [](DetectInput& in) { in.minSec = 0; }, "ループ時間の範囲を確認してください。"},
      {"longest below shortest", [](DetectInput& in) { in.maxSec = 1.9; },
       "ループ時間の範囲を確認してください。"},
      {"longest not a number", [](DetectInput& in) { in.maxSec = NAN; },
       "ループ時間の範囲を確認してください。"},
      {"longest infinite", [](DetectInput& in) { in.maxSec = INFINITY; },
       "ループ時間の範囲を確認してください。"},
      {"range shorter than the shortest", [](DetectInput& in) { in.hi = in.lo + 88199; },
       "ループ時間の範囲を確認してください。"},
      {"range exactly the shortest", [](DetectInput& in) { in.hi = in.lo + 88200; }, ""},
      {"range past the end", [&](DetectInput& in) { in.hi = p.frames() + 1; },
       "ループ時間の範囲を確認してください。"},
      {"range before the start", [](DetectInput& in) { in.lo = -1; }, "ループ時間の範囲を確認してください。"},
      {"opt without a loop", [](DetectInput& in) { in.mode = DetectMode::opt; },
       "既存のループがありません。"},
      {"fixstart without a loop", [](DetectInput& in) { in.mode = DetectMode::fixstart; },
       "先にループ位置を設定してください"},
      {"fixend without a loop", [](DetectInput& in) { in.mode = DetectMode::fixend; },
       "先にループ位置を設定してください"},
  };
  for (const Case& c : cases) {
    DetectInput in = request(p, views, DetectMode::all);
    c.set(in);
    EXPECT_EQ(test::errorOf([&] { run(in); }), c.error) << c.name;
  }
  EXPECT_EQ(sorvinta::detectModeOf("beat"), DetectMode::beat);
  EXPECT_FALSE(sorvinta::detectModeOf("everything").has_value());
  EXPECT_EQ(sorvinta::detectPrecisionOf("high"), DetectPrecision::high);
  EXPECT_FALSE(sorvinta::detectPrecisionOf("").has_value());
}

TEST(Detect, DegenerateAudioGivesBoundedAnswersInEveryMode) {
  const size_t n = size_t(6 * kRate);
  std::vector<float> quantised = test::noisy(test::notes(n, kRate, 5), 6, 0.01);
  for (float& x : quantised) x = std::round(x * 127) / 128;            // what an 8-bit file decodes to
  std::vector<float> hot = test::scaled(test::notes(n, kRate, 7), 8);  // float audio far past ±1
  std::vector<float> holes = test::notes(n, kRate, 8);
  holes[1000] = NAN;
  holes[50000] = INFINITY;
  struct Audio {
    std::string name;
    Planar p;
    bool silent;
  };
  const Audio audio[] = {
      {"silence", {std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)}, true},
      {"below the silence floor", {std::vector<float>(n, 5e-6f)}, true},
      {"8-bit steps", {quantised}, false},
      {"float past full scale", {hot, hot}, false},
      {"not-a-number and infinite samples", {holes}, false},
      {"a single click",
       {[&] {
         std::vector<float> x(n, 0.0f);
         x[n / 2] = 1;
         return x;
       }()},
       false},
  };
  for (const Audio& a : audio)
    for (auto mode : {DetectMode::all, DetectMode::range, DetectMode::opt, DetectMode::fixstart,
                      DetectMode::fixend, DetectMode::tail, DetectMode::beat, DetectMode::song}) {
      const auto views = test::views(a.p);
      DetectInput in;
      in.channels = views;
      in.rate = kRate;
      in.lo = 0;
      in.hi = int64_t(n);
      in.minSec = 1;
      in.maxSec = 4;
      in.mode = mode;
      in.existing = LoopRange{10000, 150000};
      const auto out = run(in);
      if (a.silent) {
        EXPECT_TRUE(out.empty()) << a.name;
      }
      for (const Candidate& c : out) {
        EXPECT_GE(c.start, 0) << a.name;
        EXPECT_LT(c.start, c.end) << a.name;
        EXPECT_LE(c.end, int64_t(n)) << a.name;
      }
    }
}

TEST(Detect, ShortAudioAndTinyRanges) {
  // Fewer frames than one block, one frame, and a range of two frames: answers, never a fault.
  for (size_t n : {size_t(1), size_t(2), size_t(100), size_t(2205), size_t(4411)}) {
    Planar p = {test::noisy(std::vector<float>(n, 0.0f), n, 0.5)};
    const auto views = test::views(p);
    for (auto mode : {DetectMode::all, DetectMode::opt, DetectMode::fixstart, DetectMode::fixend,
                      DetectMode::tail, DetectMode::beat, DetectMode::song}) {
      DetectInput in;
      in.channels = views;
      in.rate = kRate;
      in.hi = int64_t(n);
      in.minSec = 1 / kRate;
      in.maxSec = 1;
      in.mode = mode;
      in.existing = LoopRange{0, int64_t(n)};
      for (const Candidate& c : run(in)) {
        EXPECT_LT(c.start, c.end);
        EXPECT_LE(c.end, int64_t(n));
      }
    }
  }
}

TEST(Detect, ProgressAdvancesAndCancelStops) {
  const Piece p = makePiece();
  const auto views = test::views(p.channels);
  for (DetectMode mode : {DetectMode::all, DetectMode::tail, DetectMode::song}) {
    DetectInput in = request(p, views, mode);
    std::vector<double> seen;
    sorvinta::Progress progress;
    progress.report = [&](double v) { seen.push_back(v); };
    ASSERT_TRUE(sorvinta::detect(in, progress).has_value());
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 100);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]);

    // Raised from the callback once the features are in: nothing more is reported.
    sorvinta::Progress cancelling;
    std::vector<double> after;
    cancelling.report = [&](double v) {
      after.push_back(v);
      if (v >= 20) cancelling.cancel = true;
    };
    EXPECT_FALSE(sorvinta::detect(in, cancelling).has_value());
    EXPECT_EQ(after.back(), 20);
  }
  // Raised before the start.
  DetectInput in = request(p, views, DetectMode::all);
  sorvinta::Progress early;
  early.cancel = true;
  EXPECT_FALSE(sorvinta::detect(in, early).has_value());
}

// A sweep from f0 to f1 and back (f1 − f0 Hz, cosine-shaped) over the whole length: no stretch
// of it repeats, and with a whole number of cycles its end runs on into its start.
std::vector<float> sweep(size_t n, double f0, double f1, bool back) {
  std::vector<float> x(n);
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    const double u = double(i) / double(n);
    const double hz = back ? f0 + (f1 - f0) * (1 - std::cos(2 * M_PI * u)) / 2 : f0 + (f1 - f0) * u;
    x[i] = float(0.4 * std::sin(phase));
    phase += 2 * M_PI * hz / kRate;
  }
  return x;
}

TEST(Detect, SongLoopFindsTheCycleOrTheWholeFile) {
  const Piece phrase = makePiece();
  // 12 s: the mean frequency of 500 Hz gives 6000 whole cycles.
  const size_t n = size_t(12 * kRate);
  const Planar wraps = {sweep(n, 200, 800, true), sweep(n, 200, 800, true)};
  const Planar chirp = {sweep(n, 200, 2000, false)};
  struct Case {
    std::string name;
    const Planar& audio;
    std::function<void(const std::vector<Candidate>&, const std::vector<sorvinta::Channel>&)> check;
  };
  const Case cases[] = {
      {"an intro and a phrase three times", phrase.channels,
       [&](const std::vector<Candidate>& out, const std::vector<sorvinta::Channel>& v) {
         ASSERT_FALSE(out.empty());
         const Candidate& top = out[0];
         // The repeat is found on the waveform: the length is the phrase's to the frame.
         EXPECT_EQ(offPhrase(top, phrase.phrase), 0) << top.start << ".." << top.end;
         // IN as early as the repeat allows: within the seam's look back and 10 ms of it.
         EXPECT_GE(top.start, phrase.repeatsFrom);
         EXPECT_LE(top.start, phrase.repeatsFrom + 96 + 441 + 64);
         EXPECT_LE(top.end, phrase.repeatsTo());
         EXPECT_LT(sorvinta::seam(v, top.start, top.end), 0.02);
         EXPECT_GT(top.score, 50);
       }},
      {"a chirp without any repeat", chirp,
       [&](const std::vector<Candidate>& out, const std::vector<sorvinta::Channel>&) {
         for (const Candidate& c : out) {
           EXPECT_EQ(c.start, 0);
           EXPECT_EQ(c.end, int64_t(n));
           EXPECT_LT(c.score, 50);
         }
       }},
      {"a sweep whose end runs on into its start", wraps,
       [&](const std::vector<Candidate>& out, const std::vector<sorvinta::Channel>&) {
         ASSERT_FALSE(out.empty());
         EXPECT_EQ(out[0].start, 0);
         EXPECT_EQ(out[0].end, int64_t(n));
         EXPECT_LT(out[0].cost, 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto views = test::views(c.audio);
    DetectInput in;
    in.channels = views;
    in.rate = kRate;
    in.hi = int64_t(c.audio[0].size());
    in.minSec = 2;
    in.maxSec = double(in.hi) / kRate;
    in.mode = DetectMode::song;
    const auto out = run(in);
    EXPECT_LE(out.size(), 8u);
    for (size_t i = 1; i < out.size(); ++i) EXPECT_GE(out[i - 1].score, out[i].score);
    c.check(out, views);
  }
}

// A sustained 55 Hz tone under quiet noise, the whole phrase repeated exactly: a join a tone
// period away from the repeat is clean for the tone but not for the noise (about −17 dB).
// The refinement's grid lands next to that one; the exact repeat must win.
TEST(Detect, RefinementFindsTheExactRepeatAPitchPeriodAway) {
  const auto intro = size_t(2 * kRate), phraseLength = size_t(5 * kRate);
  auto part = [&](size_t frames, uint64_t seed) {
    std::vector<float> x = test::sine(frames, kRate, 55, 0.5);
    test::Noise noise(seed);
    for (float& v : x) v += float(0.03 * noise.next());
    return x;
  };
  const std::vector<float> phrase = part(phraseLength, 2);
  const Planar p = {test::join({part(intro, 1), phrase, phrase, phrase})};
  const auto views = test::views(p);
  const auto len = int64_t(phraseLength);
  const int64_t in0 = int64_t(intro) + 10000;
  DetectInput in;
  in.channels = views;
  in.rate = kRate;
  in.hi = int64_t(p[0].size());
  in.mode = DetectMode::opt;
  // 300 frames too long: the grid's best lies near 800 frames (one period of the tone) longer.
  in.existing = LoopRange{in0, in0 + len + 300};
  in.minSec = double(len + 300 - 4096) / kRate;
  in.maxSec = double(len + 300 + 4096) / kRate;
  const auto out = run(in);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].end - out[0].start, len) << out[0].start << ".." << out[0].end;
  EXPECT_LT(sorvinta::seam(views, out[0].start, out[0].end), 1e-4);
}

TEST(Seam, ComparesTheJoinAndTheStretchBeforeIt) {
  // 441 Hz at 44.1 kHz: 100 frames a period. A loop of whole periods leaves only the one-frame
  // step between the last frame played and IN; one frame more or less is clearly worse.
  Planar tone = {test::sine(10000, kRate, 441, 0.5)};
  const auto v = test::views(tone);
  const double whole = sorvinta::seam(v, 1000, 3000);
  EXPECT_LT(whole, 1e-3);
  EXPECT_GT(sorvinta::seam(v, 1000, 3001), 3 * whole);
  EXPECT_GT(sorvinta::seam(v, 1000, 2999), 3 * whole);
  EXPECT_GT(sorvinta::seam(v, 1000, 3050), 1.0);  // half a period off
  // At the very start (or end) only the join itself counts: a jump of p − q weighted 4 and the
  // bend against the step after IN, over p² + q².
  Planar few = {{0.5f, 0.25f, 0.0f, 0.0f, 0.125f, 0.25f}};
  const auto f = test::views(few);
  const double p = 0.25, q = 0.5, q1 = 0.25;
  const double want =
      (4 * (p - q) * (p - q) + ((q - p) - (q1 - q)) * ((q - p) - (q1 - q))) / (p * p + q * q + 1e-7);
  EXPECT_NEAR(sorvinta::seam(f, 0, 6), want, 1e-12);
  Planar flat = {std::vector<float>(100, 0.0f)};
  const auto z = test::views(flat);
  EXPECT_EQ(sorvinta::seam(z, 10, 50), 0.0);
}

}  // namespace

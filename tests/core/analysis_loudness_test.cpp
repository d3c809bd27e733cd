// Integrated loudness against libebur128 (the reference meter) on pink noise, sines and mixes
// at several levels, mono and stereo, 44.1 and 48 kHz; the gating cases; the peak and clipping
// count; the numbers of the gain and normalisation plan.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/analysis/gain.h"
#include "core/analysis/loudness.h"
#include "support/error_of.h"
#include "support/signals.h"

namespace {

using sorvinta::AmpMode;
using sorvinta::AmpPlan;
using sorvinta::AmpRequest;
using test::Planar;

// libebur128's integrated loudness of the same samples (channel weights 1 for one and two
// channels, the same as ours); −∞ when everything is gated away.
double reference(const Planar& p, unsigned rate) {
  ebur128_state* st = ebur128_init(unsigned(p.size()), rate, EBUR128_MODE_I);
  EXPECT_NE(st, nullptr);
  std::vector<float> frames = test::interleaved(p);
  EXPECT_EQ(ebur128_add_frames_float(st, frames.data(), p[0].size()), EBUR128_SUCCESS);
  double out = 0;
  EXPECT_EQ(ebur128_loudness_global(st, &out), EBUR128_SUCCESS);
  ebur128_destroy(&st);
  return out;
}

double ours(const Planar& p, double rate) {
  auto v = test::views(p);
  auto l = sorvinta::intLoud(v, rate);
  EXPECT_TRUE(l.has_value());
  return l.value_or(NAN);
}

struct Signal {
  std::string name;
  Planar (*make)(size_t frames, double rate);
};

Planar pinkStereo(size_t n, double) { return {test::pink(n, 1, 0.5), test::pink(n, 2, 0.5)}; }
Planar pinkMonoQuiet(size_t n, double) { return {test::pink(n, 3, 0.01)}; }
Planar sineLow(size_t n, double r) { return {test::sine(n, r, 60, 0.7), test::sine(n, r, 60, 0.7)}; }
Planar sineHigh(size_t n, double r) { return {test::sine(n, r, 9000, 0.05)}; }
Planar mixed(size_t n, double r) {
  return {test::mix(test::pink(n, 4, 0.2), test::sine(n, r, 440, 0.3)),
          test::mix(test::pink(n, 5, 0.1), test::sine(n, r, 3000, 0.2))};
}
// A loud first half and a second half 30 dB down: the relative gate drops the quiet half.
Planar loudThenQuiet(size_t n, double) {
  std::vector<float> a = test::pink(n, 6, 0.5);
  for (size_t i = n / 2; i < n; ++i) a[i] *= 0.0316f;
  return {a, test::scaled(a, 0.8)};
}
// Pink noise with 2 s of digital silence at each end: the absolute gate drops those blocks.
Planar silenceAround(size_t n, double r) {
  std::vector<float> a = test::pink(n, 7, 0.3);
  const size_t edge = size_t(2 * r);
  for (size_t i = 0; i < edge && i < n; ++i) a[i] = a[n - 1 - i] = 0;
  return {a};
}
// Just above and just below the absolute gate (about −65 and −80 LUFS) in alternation.
Planar nearAbsoluteGate(size_t n, double r) {
  std::vector<float> a = test::pink(n, 8, 0.003);
  const size_t second = size_t(r);
  for (size_t i = 0; i < n; ++i)
    if ((i / second) % 2) a[i] *= 0.18f;
  return {a};
}

TEST(IntLoud, MatchesTheReferenceMeterWithinFiveHundredthsOfALoudnessUnit) {
  const Signal signals[] = {{"pink stereo", pinkStereo},       {"pink mono quiet", pinkMonoQuiet},
                            {"sine 60 Hz stereo", sineLow},    {"sine 9 kHz mono", sineHigh},
                            {"pink and sines", mixed},         {"loud then quiet", loudThenQuiet},
                            {"silence around", silenceAround}, {"near the absolute gate", nearAbsoluteGate}};
  for (unsigned rate : {44100u, 48000u})
    for (const Signal& s : signals) {
      // 12.34 s: not a whole number of hops, so the last partial block is left out by both.
      Planar p = s.make(size_t(12.34 * rate), rate);
      const double want = reference(p, rate);
      const double got = ours(p, rate);
      ASSERT_TRUE(std::isfinite(want)) << s.name;
      EXPECT_NEAR(got, want, 0.05) << s.name << " at " << rate << " Hz";
    }
}

TEST(IntLoud, RelativeGateLeavesTheQuietHalfOut) {
  const double rate = 48000;
  Planar loud = loudThenQuiet(size_t(20 * rate), rate);
  Planar firstHalf = {std::vector<float>(loud[0].begin(), loud[0].begin() + long(10 * rate)),
                      std::vector<float>(loud[1].begin(), loud[1].begin() + long(10 * rate))};
  // Without a relative gate the quiet half would pull the mean down by almost 3 LU; the
  // blocks that straddle the step still count, so allow a few tenths.
  EXPECT_NEAR(ours(loud, rate), ours(firstHalf, rate), 0.3);
}

TEST(IntLoud, EdgeCases) {
  const double r48 = 48000;
  // A full-scale 1 kHz sine: 0.01 LUFS in both channels of a stereo file, −3.00 LUFS as mono.
  std::vector<float> s = test::sine(size_t(2 * r48), r48, 1000, 1.0);
  EXPECT_NEAR(ours({s, s}, r48), 0.01, 0.005);
  EXPECT_NEAR(ours({s}, r48), -3.00, 0.005);

  auto measure = [](const Planar& p, double rate) {
    auto v = test::views(p);
    return sorvinta::intLoud(v, rate);
  };
  // Shorter than one 400 ms block: no measurement. Exactly one block: one value.
  EXPECT_FALSE(measure({test::sine(size_t(0.3 * r48), r48, 1000, 1.0)}, r48).has_value());
  EXPECT_FALSE(measure({std::vector<float>(19199, 0.5f)}, r48).has_value());
  EXPECT_TRUE(measure({test::sine(19200, r48, 1000, 0.5)}, r48).has_value());
  EXPECT_FALSE(measure({}, r48).has_value());
  // Digital silence, and a level below the absolute gate: −∞.
  EXPECT_EQ(measure({std::vector<float>(96000, 0.0f)}, r48), -INFINITY);
  EXPECT_EQ(measure({test::sine(96000, r48, 1000, 1e-4)}, r48), -INFINITY);
}

TEST(IntLoud, Refusals) {
  std::vector<float> a(48000, 0.1f), b(47999, 0.1f);
  auto run = [](const Planar& p, double rate) {
    return test::errorOf([&] {
      auto v = test::views(p);
      sorvinta::intLoud(v, rate);
    });
  };
  EXPECT_EQ(run({a, a, a}, 48000), "モノラル・ステレオのみ対応");
  EXPECT_EQ(run({a, b}, 48000), "デコード結果が一致しないか非対応チャンネル");
  EXPECT_EQ(run({a}, 0), "サンプルレートが不正です");
  EXPECT_EQ(run({a}, NAN), "サンプルレートが不正です");
  EXPECT_EQ(run({a}, 44100), "");
}

TEST(PeakAnalysis, PeakAndCountOfFullScaleSamples) {
  Planar p = {{0.1f, -0.5f, 1.0f, 0.2f}, {-1.25f, 0.3f, -1.0f, 0.99999f}};
  auto v = test::views(p);
  auto r = sorvinta::peakAnalysis(v);
  EXPECT_DOUBLE_EQ(r.peak, 1.25);
  EXPECT_EQ(r.clipped, 3u);
  Planar silent = {std::vector<float>(10, 0.0f)};
  auto vs = test::views(silent);
  EXPECT_EQ(sorvinta::peakAnalysis(vs).peak, 0.0);
  EXPECT_EQ(sorvinta::peakAnalysis(vs).clipped, 0u);
}

AmpPlan plan(const Planar& p, AmpMode mode, double value, bool dc = false, bool limit = true) {
  auto v = test::views(p);
  AmpRequest r;
  r.channels = v;
  r.rate = 48000;
  r.mode = mode;
  r.value = value;
  r.removeDc = dc;
  r.limit = limit;
  return sorvinta::ampAnalyze(r);
}

TEST(AmpAnalyze, PeakTargetGivesTheGainToReachIt) {
  // Peak 0.5 to −1 dBFS: +5.02 dB.
  Planar p = {test::sine(48000, 48000, 100, 0.5)};
  p[0][120] = 0.5f;
  AmpPlan a = plan(p, AmpMode::peak, -1);
  EXPECT_NEAR(a.actual, 5.0206, 0.001);
  EXPECT_NEAR(a.peak, -1, 1e-9);
  EXPECT_NEAR(a.current, -6.0206, 0.001);
  EXPECT_NEAR(a.after, -1, 1e-9);
  EXPECT_FALSE(a.limited);
}

TEST(AmpAnalyze, PeakLimitStopsShortOfAnRmsTarget) {
  // Peak 0.9 and RMS −30 dBFS, normalised to −18 dBFS RMS: +12 dB would clip, so the gain is
  // held at 1 / 0.9 and the target is not reached.
  std::vector<float> x(48000, 0.0f);
  const double rms = std::pow(10.0, -30.0 / 20);
  x[0] = 0.9f;
  const double rest = std::sqrt((rms * rms * 48000 - 0.81) / 47999);
  for (size_t i = 1; i < x.size(); ++i) x[i] = float(i % 2 ? rest : -rest);
  AmpPlan a = plan({x}, AmpMode::rms, -18);
  EXPECT_NEAR(a.current, -30, 0.01);
  EXPECT_TRUE(a.limited);
  EXPECT_NEAR(a.g, 1 / 0.9, 1e-6);
  EXPECT_NEAR(a.peak, 0, 1e-6);
  EXPECT_NEAR(a.after, -30 + 20 * std::log10(1 / 0.9), 0.01);
  // Without the limit the plan reaches the target and its peak goes above 0 dBFS.
  AmpPlan b = plan({x}, AmpMode::rms, -18, false, false);
  EXPECT_FALSE(b.limited);
  EXPECT_NEAR(b.after, -18, 1e-9);
  EXPECT_GT(b.peak, 0);
}

TEST(AmpAnalyze, LoudnessTargetIsMeasuredAgainAfterTheGain) {
  Planar p = {test::pink(5 * 48000, 11, 0.05), test::pink(5 * 48000, 12, 0.05)};
  AmpPlan a = plan(p, AmpMode::lufs, -14);
  EXPECT_NEAR(a.current, ours(p, 48000), 1e-9);
  EXPECT_FALSE(a.limited);
  EXPECT_NEAR(a.after, -14, 0.01);
  EXPECT_NEAR(a.after, ours({test::scaled(p[0], a.g), test::scaled(p[1], a.g)}, 48000), 0.001);
}

TEST(AmpAnalyze, DcOffsetIsRemovedBeforeMeasuring) {
  std::vector<float> x = test::sine(48000, 48000, 50, 0.25);
  for (float& v : x) v += 0.1f;
  AmpPlan off = plan({x}, AmpMode::peak, -6);
  EXPECT_NEAR(off.p, 0.35, 1e-6);
  AmpPlan on = plan({x}, AmpMode::peak, -6, true);
  ASSERT_EQ(on.dc.size(), 1u);
  EXPECT_NEAR(on.dc[0], 0.1, 1e-6);
  EXPECT_NEAR(on.p, 0.25, 1e-5);
  EXPECT_NEAR(on.rms, 0.25 / std::sqrt(2.0), 1e-5);
}

TEST(AmpAnalyze, FixedGainKeepsItsValueAndReportsThePeakAfter) {
  Planar p = {test::sine(4800, 48000, 100, 0.1), test::sine(4800, 48000, 200, 0.05)};
  AmpPlan a = plan(p, AmpMode::gain, 24, false, false);
  EXPECT_NEAR(a.actual, 24, 1e-9);
  EXPECT_NEAR(a.current, 20 * std::log10(a.p), 1e-9);
  EXPECT_NEAR(a.after, a.current + 24, 1e-9);
  EXPECT_GT(a.peak, 0);
  // Silence takes a fixed gain (there is nothing to measure, nothing is normalised).
  AmpPlan s = plan({std::vector<float>(4800, 0.0f)}, AmpMode::gain, 6);
  EXPECT_EQ(s.peak, -INFINITY);
  EXPECT_NEAR(s.actual, 6, 1e-9);
}

TEST(AmpAnalyze, Refusals) {
  const std::vector<float> tone = test::sine(48000, 48000, 100, 0.5);
  const std::vector<float> quiet(48000, 0.0f);
  const std::vector<float> tiny(48000, 1.4e-45f);
  struct Case {
    std::string name;
    Planar p;
    AmpMode mode;
    double value;
    std::string error;
  };
  const Case cases[] = {
      {"largest gain", {tone}, AmpMode::gain, 24, ""},
      {"gain past the largest", {tone}, AmpMode::gain, 24.1, "設定値を確認してください"},
      {"gain below the smallest", {tone}, AmpMode::gain, -96.1, "設定値を確認してください"},
      {"not a number", {tone}, AmpMode::peak, NAN, "設定値を確認してください"},
      {"peak target above 0", {tone}, AmpMode::peak, 0.5, "設定値を確認してください"},
      {"silence by peak", {quiet}, AmpMode::peak, -1, "無音または測定できない範囲です"},
      {"silence by rms", {quiet, quiet}, AmpMode::rms, -18, "無音または測定できない範囲です"},
      {"silence by loudness", {quiet}, AmpMode::lufs, -14, "無音または測定できない範囲です"},
      {"loudness of 300 ms", {std::vector<float>(tone.begin(), tone.begin() + 14400)}, AmpMode::lufs, -14,
       "無音または測定できない範囲です"},
      // The quietest float sample (1e-45, −897 dBFS) needs no more than a finite gain.
      {"the quietest float", {tiny}, AmpMode::peak, 0, ""},
      {"three channels", {tone, tone, tone}, AmpMode::peak, -1, "デコード結果が一致しないか非対応チャンネル"},
      {"no channels", {}, AmpMode::peak, -1, "デコード結果が一致しないか非対応チャンネル"},
      {"empty range", {std::vector<float>()}, AmpMode::rms, -18, "無音または測定できない範囲です"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(test::errorOf([&] { plan(c.p, c.mode, c.value); }), c.error) << c.name;
  EXPECT_EQ(test::errorOf([] { sorvinta::ampModeOf("loud"); }), "設定値を確認してください");
  EXPECT_EQ(sorvinta::ampModeOf("lufs"), AmpMode::lufs);
}

}  // namespace

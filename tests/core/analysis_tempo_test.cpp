// The tempo estimate on click tracks and drum patterns that sox makes at 87, 120 and 174 BPM,
// read back with libsndfile; the section layout, the refusals and tap tempo.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/analysis/tempo.h"
#include "support/error_of.h"
#include "support/ogg_tools.h"
#include "support/signals.h"

namespace {

using sorvinta::TempoCandidate;
using test::Planar;
using test::quote;

std::string seconds(double s) { return std::to_string(s); }

// A file of sox's as planar channels.
Planar readPlanar(const std::string& path, double& rate) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<float> frames(size_t(info.frames) * size_t(info.channels));
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  rate = info.samplerate;
  Planar p(size_t(info.channels), std::vector<float>(size_t(info.frames)));
  for (size_t i = 0; i < size_t(info.frames); ++i)
    for (size_t c = 0; c < p.size(); ++c) p[c][i] = frames[i * p.size() + c];
  return p;
}

class Tempo : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::haveTool("sox")) << "sox is needed for these tests"; }
  void sox(const std::string& args) {
    auto r = test::run("sox " + args + " 2>&1");
    ASSERT_EQ(r.status, 0) << args << "\n" << r.output;
  }
  std::string at(const std::string& name) const { return scratch.path(name).string(); }

  // A 15 ms square click on every beat, for about `total` seconds.
  std::string clicks(double bpm, double total, int rate) {
    const double beat = 60 / bpm;
    sox("-n -r " + std::to_string(rate) + " -c 1 " + quote(at("click.wav")) + " synth 0.015 square 1500 vol 0.8 pad 0 " +
        seconds(beat - 0.015));
    const std::string out = at("clicks.wav");
    sox(quote(at("click.wav")) + " " + quote(out) + " repeat " + std::to_string(int(total / beat) - 1));
    return out;
  }
  // One 4/4 bar: a kick on every beat, a snare (a noise burst) on 2 and 4, hi-hats on every
  // eighth; repeated, in stereo at 48 kHz.
  std::string drums(double bpm, double total) {
    const double beat = 60 / bpm;
    const std::string k = quote(at("kick.wav")), k4 = quote(at("kick4.wav")), s = quote(at("snare.wav")),
                      s2 = quote(at("snare2.wav")), h = quote(at("hat.wav")), h8 = quote(at("hat8.wav")),
                      bar = quote(at("bar.wav"));
    sox("-n -r 48000 -c 2 " + k + " synth 0.12 sine 120-45 fade 0 0.12 0.1 pad 0 " + seconds(beat - 0.12));
    sox(k + " " + k4 + " repeat 3");
    sox("-n -r 48000 -c 2 " + s + " synth 0.1 pinknoise fade 0 0.1 0.09 vol 0.5 pad " + seconds(beat) + " " +
        seconds(beat - 0.1));
    sox(s + " " + s2 + " repeat 1");
    sox("-n -r 48000 -c 2 " + h + " synth 0.03 whitenoise fade 0 0.03 0.028 vol 0.2 pad 0 " + seconds(beat / 2 - 0.03));
    sox(h + " " + h8 + " repeat 7");
    sox("-m " + k4 + " " + s2 + " " + h8 + " " + bar);
    const std::string out = at("drums.wav");
    sox(bar + " " + quote(out) + " repeat " + std::to_string(int(total / (4 * beat)) - 1));
    return out;
  }
  std::vector<TempoCandidate> estimate(const std::string& path, double lo = 40, double hi = 240) {
    double rate = 0;
    Planar p = readPlanar(path, rate);
    EXPECT_FALSE(p.empty()) << path;
    auto v = test::views(p);
    return sorvinta::tempoAnalyze(v, rate, lo, hi);
  }
  test::Scratch scratch;
};

// Candidates are listed best first and never closer than max(1, 2.5 %) to a better one.
void checkList(const std::vector<TempoCandidate>& out) {
  EXPECT_LE(out.size(), 6u);
  for (size_t i = 1; i < out.size(); ++i) {
    EXPECT_GE(out[i - 1].score, out[i].score);
    for (size_t j = 0; j < i; ++j) EXPECT_GT(std::fabs(out[i].bpm - out[j].bpm), std::max(1.0, 0.025 * out[i].bpm));
  }
}

TEST_F(Tempo, ClickTracksGiveTheirTempoFirst) {
  // 30 s at 44.1 kHz: three overlapping 25 s sections.
  for (double bpm : {87.0, 120.0, 174.0}) {
    const auto out = estimate(clicks(bpm, 30, 44100));
    ASSERT_FALSE(out.empty()) << bpm;
    EXPECT_NEAR(out[0].bpm, bpm, 1.0) << bpm;
    checkList(out);
  }
}

TEST_F(Tempo, DrumPatternsListTheirTempoAmongTheFirstThree) {
  // The snare on 2 and 4 makes the pattern repeat every two beats as well, so half the tempo
  // can rank first (at 87 BPM it does); the tempo itself is among the first three.
  for (double bpm : {87.0, 120.0, 174.0}) {
    const auto out = estimate(drums(bpm, 32));
    checkList(out);
    bool listed = false;
    for (size_t i = 0; i < std::min<size_t>(3, out.size()); ++i) listed = listed || std::fabs(out[i].bpm - bpm) <= 1.0;
    EXPECT_TRUE(listed) << bpm << ": first " << (out.empty() ? 0.0 : out[0].bpm);
  }
}

TEST_F(Tempo, HalfTempoCarriesTheOctaveReduction) {
  const auto out = estimate(clicks(120, 20, 44100));
  ASSERT_FALSE(out.empty());
  EXPECT_NEAR(out[0].bpm, 120, 1.0);
  // Every other click is as periodic as every click: the half tempo is listed, reduced.
  auto half = std::find_if(out.begin(), out.end(), [](const TempoCandidate& c) { return std::fabs(c.bpm - 60) < 1; });
  ASSERT_NE(half, out.end());
  EXPECT_LT(half->score, 0.72 * out[0].score);
}

TEST_F(Tempo, RangeBoundsTheCandidates) {
  // With 120 outside the range, what is listed lies inside it.
  const auto out = estimate(clicks(120, 12, 44100), 130, 300);
  for (const TempoCandidate& c : out) {
    EXPECT_GE(c.bpm, 130);
    EXPECT_LE(c.bpm, 300);
  }
}

TEST(TempoAnalyze, ShortSilentAndRefused) {
  const double rate = 44100;
  Planar shortClicks = {std::vector<float>(size_t(1.1 * rate), 0.0f)};
  for (size_t i = 0; i < shortClicks[0].size(); i += 11025) shortClicks[0][i] = 1;
  Planar silent = {std::vector<float>(size_t(10 * rate), 0.0f)};
  auto sv = test::views(shortClicks), zv = test::views(silent);
  EXPECT_TRUE(sorvinta::tempoAnalyze(sv, rate, 40, 240).empty());  // fewer than 100 hops
  EXPECT_TRUE(sorvinta::tempoAnalyze(zv, rate, 40, 240).empty());  // no onsets
  EXPECT_TRUE(sorvinta::tempoAnalyze({}, rate, 40, 240).empty());
  struct Case {
    double lo, hi;
    std::string error;
  };
  for (const Case& c : {Case{200, 100, "BPM範囲を確認してください"}, Case{29, 100, "BPM範囲を確認してください"},
                        Case{100, 301, "BPM範囲を確認してください"}, Case{100, 100, "BPM範囲を確認してください"},
                        Case{NAN, 100, "BPM範囲を確認してください"}, Case{30, 300, ""}})
    EXPECT_EQ(test::errorOf([&] { sorvinta::tempoAnalyze(zv, rate, c.lo, c.hi); }), c.error) << c.lo << ".." << c.hi;
  EXPECT_EQ(test::errorOf([&] { sorvinta::tempoAnalyze(zv, 0, 40, 240); }), "サンプルレートが不正です");
}

TEST(TapTempo, FourTapsHalfASecondApartAndANewSeries) {
  sorvinta::TapResult r = sorvinta::tapTempo({}, 1000);
  EXPECT_FALSE(r.bpm.has_value());
  for (double t : {1500.0, 2000.0, 2500.0}) r = sorvinta::tapTempo(r.taps, t);
  ASSERT_TRUE(r.bpm.has_value());
  EXPECT_DOUBLE_EQ(*r.bpm, 120.0);
  EXPECT_EQ(r.taps.size(), 4u);
  // A fifth tap 3 s later starts over: one tap, no tempo.
  r = sorvinta::tapTempo(r.taps, 5500);
  EXPECT_EQ(r.taps.size(), 1u);
  EXPECT_FALSE(r.bpm.has_value());
  // At most 9 taps are held: the tempo is that of the last 9.
  std::vector<double> taps;
  for (int i = 0; i < 12; ++i) {
    r = sorvinta::tapTempo(taps, 400.0 * i);
    taps = r.taps;
  }
  EXPECT_EQ(taps.size(), 9u);
  EXPECT_DOUBLE_EQ(*r.bpm, 150.0);
  // Two taps 2.4 s apart: 25 BPM, outside 30..300, counted but not a tempo.
  r = sorvinta::tapTempo({0}, 2400);
  EXPECT_EQ(r.taps.size(), 2u);
  EXPECT_FALSE(r.bpm.has_value());
}

}  // namespace

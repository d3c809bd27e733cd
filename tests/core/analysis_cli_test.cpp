// sorvinta-cli find-loop and loudness on files that sox makes at test time (WAV, AIFF, FLAC,
// Ogg Vorbis), compared with libebur128 on the same decoded samples.
#include <ebur128.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "support/ogg_tools.h"

namespace {

using json = nlohmann::json;
using test::quote;
using test::run;

#ifdef SORVINTA_CLI
const std::string kCli = SORVINTA_CLI;
#endif

// libebur128's integrated loudness of a file as libsndfile decodes it.
double reference(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return NAN;
  std::vector<float> frames(size_t(info.frames) * size_t(info.channels));
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  ebur128_state* st = ebur128_init(unsigned(info.channels), unsigned(info.samplerate), EBUR128_MODE_I);
  ebur128_add_frames_float(st, frames.data(), size_t(info.frames));
  double out = NAN;
  ebur128_loudness_global(st, &out);
  ebur128_destroy(&st);
  return out;
}

class AnalysisCli : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef SORVINTA_CLI
    GTEST_SKIP() << "sorvinta-cli is not part of this build";
#endif
    ASSERT_TRUE(test::haveTool("sox")) << "sox is needed for these tests";
  }
  std::string at(const std::string& name) const { return scratch.path(name).string(); }
  void sox(const std::string& args) {
    auto r = run("sox " + args + " 2>&1");
    ASSERT_EQ(r.status, 0) << args << "\n" << r.output;
  }
  test::RunResult cli(const std::string& args) { return run(quote(kCli) + " " + args + " 2>&1"); }
  test::Scratch scratch;
};

TEST_F(AnalysisCli, LoudnessOfEveryReadableKindMatchesTheReferenceMeter) {
  // Pink noise with a 100 Hz tone, stereo at 48 kHz, 16-bit; the same audio in each container.
  sox("-n -r 48000 -c 2 -b 16 " + quote(at("a.wav")) + " synth 6 pinknoise synth 6 sine mix 100 vol 0.4");
  for (const char* ext : {"aiff", "flac", "ogg"})
    sox(quote(at("a.wav")) + " " + quote(at(std::string("a.") + ext)));
  for (const char* ext : {"wav", "aiff", "flac", "ogg"}) {
    const std::string file = at(std::string("a.") + ext);
    auto r = cli("loudness " + quote(file));
    ASSERT_EQ(r.status, 0) << r.output;
    json j = json::parse(r.output);
    EXPECT_NEAR(j["lufs"].get<double>(), reference(file), 0.05) << ext;
    EXPECT_GT(j["peak"].get<double>(), 0.1) << ext;
    EXPECT_EQ(j["clipped"].get<int>(), 0) << ext;
  }
}

TEST_F(AnalysisCli, LoudnessLinesForShortSilentClippedAndRefusedFiles) {
  sox("-n -r 44100 -c 1 " + quote(at("short.wav")) + " synth 0.3 sine 1000");
  sox("-n -r 44100 -c 1 " + quote(at("silent.wav")) + " trim 0 2");
  sox("-n -r 44100 -c 1 -b 16 " + quote(at("loud.wav")) + " synth 1 square 100 gain 6");
  sox("-n -r 44100 -c 3 " + quote(at("three.wav")) + " synth 1 sine 1000");
  auto r = cli("loudness " + quote(at("short.wav")) + " " + quote(at("silent.wav")) + " " +
               quote(at("loud.wav")) + " " + quote(at("three.wav")) + " " + quote(at("missing.wav")));
  EXPECT_EQ(r.status, 1);
  std::vector<json> lines;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] == '{') lines.push_back(json::parse(line));
  ASSERT_EQ(lines.size(), 5u) << r.output;
  EXPECT_TRUE(lines[0]["lufs"].is_null());
  EXPECT_EQ(lines[0]["lufsNote"], "shorter than 400 ms");
  EXPECT_TRUE(lines[1]["lufs"].is_null());
  EXPECT_EQ(lines[1]["lufsNote"], "every block below the absolute gate");
  EXPECT_TRUE(lines[1]["peakDb"].is_null());
  // A square wave driven past full scale: its negative half sits at −32768, which is −1.0 (the
  // positive half at 32767 stays below 1).
  EXPECT_GT(lines[2]["clipped"].get<int>(), 10000);
  EXPECT_EQ(lines[3]["error"], "モノラル・ステレオのみ対応");
  EXPECT_TRUE(lines[4].contains("error"));
}

TEST_F(AnalysisCli, FindLoopLooksForTheSongLoopByDefault) {
  // An intro of pink noise, then a phrase of brown noise three times: the repeat is exact, so the
  // loop is the phrase (or whole phrases) to the frame, from the end of the intro on.
  sox("-n -r 44100 -c 2 -b 16 " + quote(at("intro.wav")) + " synth 3 pinknoise vol 0.3");
  sox("-n -r 44100 -c 2 -b 16 " + quote(at("phrase.wav")) + " synth 4.5 brownnoise vol 0.4");
  const std::string phrase = quote(at("phrase.wav"));
  sox(quote(at("intro.wav")) + " " + phrase + " " + phrase + " " + phrase + " " + quote(at("game.flac")));
  auto r = cli("find-loop " + quote(at("game.flac")));
  ASSERT_EQ(r.status, 0) << r.output;
  json j = json::parse(r.output);
  EXPECT_EQ(j["mode"], "song");
  ASSERT_FALSE(j["candidates"].empty()) << r.output;
  const json& top = j["candidates"][0];
  const int64_t len = top["end"].get<int64_t>() - top["start"].get<int64_t>(), phraseFrames = 198450;
  EXPECT_EQ(len % phraseFrames, 0) << r.output;
  EXPECT_GE(top["start"].get<int64_t>(), 3 * 44100) << r.output;
  EXPECT_LE(top["end"].get<int64_t>(), 3 * 44100 + 3 * phraseFrames) << r.output;
}

TEST_F(AnalysisCli, FindLoopPrintsWholePeriodsOfATone) {
  // 441 Hz at 44.1 kHz: 100 frames a period. Every candidate of a clean tone is whole periods.
  sox("-n -r 44100 -c 2 -b 24 " + quote(at("tone.flac")) + " synth 8 sine 441 vol 0.5");
  for (const char* mode : {"all", "tail"}) {
    auto r = cli("find-loop " + quote(at("tone.flac")) + " --mode " + mode);
    ASSERT_EQ(r.status, 0) << r.output;
    json j = json::parse(r.output);
    EXPECT_EQ(j["frames"], 352800);
    EXPECT_EQ(j["minSec"], 2.0);
    EXPECT_EQ(j["maxSec"], 8.0);
    ASSERT_FALSE(j["candidates"].empty()) << mode;
    const json& top = j["candidates"][0];
    EXPECT_GT(top["score"].get<double>(), 99) << mode;
    EXPECT_LE(std::abs((top["end"].get<int64_t>() - top["start"].get<int64_t>() + 50) % 100 - 50), 1) << mode;
  }
  // fixstart from the loop given on the command line keeps that start.
  auto r = cli("find-loop " + quote(at("tone.flac")) + " --mode fixstart --start 1000 --end 90000");
  ASSERT_EQ(r.status, 0) << r.output;
  // Held by name: a range-for over a member of a temporary reads it after it is destroyed.
  const json fixed = json::parse(r.output);
  for (const json& c : fixed["candidates"]) EXPECT_EQ(c["start"], 1000);
}

TEST_F(AnalysisCli, FindLoopRefusalsAndUsage) {
  sox("-n -r 44100 -c 1 " + quote(at("tone.wav")) + " synth 3 sine 441");
  struct Case {
    std::string args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {"--mode fixstart", 1, "先にループ位置を設定してください"},
      {"--mode opt", 1, "既存のループがありません。"},
      {"--min 5", 1, "ループ時間の範囲を確認してください。"},
      {"--mode nowhere", 2, "--mode is"},
      {"--mode range", 2, "needs --lo and --hi"},
      {"--start 10", 2, "go together"},
      {"--min x", 2, "needs a number"},
      {"--mode beat --bpm 120 --bars 1", 0, "\"candidates\""},
  };
  for (const Case& c : cases) {
    auto r = cli("find-loop " + quote(at("tone.wav")) + " " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
  }
  EXPECT_EQ(cli("find-loop").status, 2);
  EXPECT_EQ(cli("loudness").status, 2);
}

}  // namespace

// render and split on files made by sox and flac, read back by libsndfile: the samples of the
// output against the intro, the loop bodies and the fade computed here from the source's own
// samples, frame for frame.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "support/ogg_tools.h"

namespace {

using json = nlohmann::json;
using test::quote;
using test::run;

#ifdef SORVINTA_CLI
const std::string kCli = SORVINTA_CLI;
#endif

struct Pcm {
  int channels = 0, rate = 0;
  std::vector<int> samples;  // interleaved, as 32-bit integers (16-bit values scaled by 65536)
  int64_t frames() const { return channels ? int64_t(samples.size()) / channels : 0; }
};

Pcm readPcm(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  Pcm p;
  if (!f) {
    ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
    return p;
  }
  p.channels = info.channels;
  p.rate = info.samplerate;
  p.samples.resize(size_t(info.frames * info.channels));
  sf_readf_int(f, p.samples.data(), info.frames);
  sf_close(f);
  return p;
}

// Frames [from, to) of p appended to out.
void take(const Pcm& p, int64_t from, int64_t to, std::vector<int>& out) {
  out.insert(out.end(), p.samples.begin() + from * p.channels, p.samples.begin() + to * p.channels);
}

class Render : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef SORVINTA_CLI
    GTEST_SKIP() << "sorvinta-cli is not part of this build";
#endif
    for (const char* tool : {"sox", "flac", "ogginfo"}) ASSERT_TRUE(test::haveTool(tool)) << tool;
    // Noise, so that any frame out of place changes the samples.
    make("sox -n -r 44100 -c 2 -b 16 " + quote(at("src.wav")) + " synth 2 whitenoise vol 0.5");
    make("sox -n -r 48000 -c 1 -b 24 " + quote(at("raw24.wav")) + " synth 1 pinknoise vol 0.5");
    make("flac -s -f -o " + quote(at("src.flac")) + " " + quote(at("raw24.wav")));
    cli("write-loop " + quote(at("src.wav")) + " --in-place --start 12345 --end 60001");
    cli("write-loop " + quote(at("src.flac")) + " --in-place --start 777 --end 40000");
  }
  std::string at(const std::string& name) const { return scratch.path(name).string(); }
  void make(const std::string& command) {
    auto r = run(command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
  }
  test::RunResult cli(const std::string& args) { return run(quote(kCli) + " " + args); }
  test::Scratch scratch;
};

TEST_F(Render, OutputIsTheIntroThenNLoopBodiesThenTheFadeSampleForSample) {
  struct Case {
    const char* src;
    const char* out;
    const char* options;
    int64_t start, end, passes;
    double fade;
  };
  const Case cases[] = {
      {"src.wav", "three.wav", "--loops 3", 12345, 60001, 3, 0},
      {"src.wav", "faded.wav", "--loops 2 --fade 1.5", 12345, 60001, 2, 1.5},  // the fade wraps the loop
      {"src.wav", "one.flac", "--loops 1 --fade 0.01", 12345, 60001, 1, 0.01},
      {"src.flac", "five.flac", "--loops 5 --fade 0.25", 777, 40000, 5, 0.25},
      {"src.flac", "five.wav", "--loops 5", 777, 40000, 5, 0},
  };
  for (const Case& c : cases) {
    auto r = cli(std::string("render ") + quote(at(c.src)) + " " + quote(at(c.out)) + " " + c.options);
    ASSERT_EQ(r.status, 0) << c.out << ": " << r.output;
    const Pcm src = readPcm(at(c.src)), out = readPcm(at(c.out));
    ASSERT_EQ(out.channels, src.channels) << c.out;
    ASSERT_EQ(out.rate, src.rate) << c.out;
    const int64_t length = c.end - c.start, fade = std::llround(c.fade * src.rate);
    std::vector<int> expected;
    take(src, 0, c.start, expected);
    for (int64_t k = 0; k < c.passes; ++k) take(src, c.start, c.end, expected);
    const size_t plain = expected.size();
    // The fade-out of the editor: linear, 1 at the first faded frame down to 0 at the last.
    for (int64_t i = 0; i < fade; ++i) {
      const double g = 1.0 - double(i) / double(fade - 1);
      for (int ch = 0; ch < src.channels; ++ch)
        expected.push_back(
            int(std::lround(src.samples[size_t((c.start + i % length) * src.channels + ch)] * g)));
    }
    ASSERT_EQ(out.samples.size(), expected.size()) << c.out;
    size_t wrong = 0;
    for (size_t i = 0; i < plain; ++i) wrong += out.samples[i] != expected[i];
    EXPECT_EQ(wrong, 0u) << c.out << ": the intro and the loop bodies must be the source's samples";
    // Faded samples are rounded to the output's depth once: within one step of it.
    const double step = 65536.0;  // one 16-bit step as libsndfile scales it
    size_t off = 0;
    for (size_t i = plain; i < expected.size(); ++i)
      off += std::fabs(double(out.samples[i]) - double(expected[i])) > step * 1.01;
    EXPECT_EQ(off, 0u) << c.out << ": fade samples";
    if (fade > 0) {
      EXPECT_EQ(out.samples.back(), 0) << c.out << ": the fade ends in silence";
    }
  }
  // Ogg: exact in length.
  auto r = cli("render " + quote(at("src.wav")) + " " + quote(at("long.ogg")) + " --loops 4 --fade 0.5");
  ASSERT_EQ(r.status, 0) << r.output;
  const Pcm ogg = readPcm(at("long.ogg"));
  EXPECT_EQ(ogg.frames(), 12345 + 4 * (60001 - 12345) + 22050);
  EXPECT_EQ(run("ogginfo " + quote(at("long.ogg"))).status, 0);
}

TEST_F(Render, SplitPartsPlayedBackToBackAreTheIntroAndOneLoopBody) {
  // The loops set in SetUp, so that parts cut at other points than the file's loop cannot pass.
  const std::map<std::string, std::pair<int64_t, int64_t>> loops = {{"src.wav", {12345, 60001}},
                                                                    {"src.flac", {777, 40000}}};
  for (const char* src : {"src.wav", "src.flac"}) {
    const std::string dir = at(std::string("parts-") + src);
    std::filesystem::create_directories(dir);
    auto r = cli("split " + quote(at(src)) + " " + quote(dir));
    ASSERT_EQ(r.status, 0) << src << ": " << r.output;
    const json j = json::parse(r.output);
    const Pcm whole = readPcm(at(src)), intro = readPcm(j["intro"]), body = readPcm(j["loop"]);
    const int64_t start = j["introFrames"], length = j["loopFrames"];
    std::vector<int> joined = intro.samples, expected;
    joined.insert(joined.end(), body.samples.begin(), body.samples.end());
    take(whole, 0, start + length, expected);
    EXPECT_EQ(start, loops.at(src).first) << src;
    EXPECT_EQ(length, loops.at(src).second - loops.at(src).first) << src;
    EXPECT_EQ(intro.frames(), start) << src;
    EXPECT_EQ(body.frames(), length) << src;
    EXPECT_EQ(joined, expected) << src;
    // The body loops over its whole length, as libsndfile reads its loop.
    SF_INFO info{};
    SNDFILE* f = sf_open(j["loop"].get<std::string>().c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    SF_INSTRUMENT inst{};
    if (std::string(src) == "src.wav") {
      ASSERT_EQ(sf_command(f, SFC_GET_INSTRUMENT, &inst, sizeof inst), SF_TRUE);
      EXPECT_EQ(inst.loops[0].start, 0u);
      EXPECT_EQ(inst.loops[0].end, unsigned(length));
    }
    sf_close(f);
    // A second split never replaces the first.
    EXPECT_EQ(cli("split " + quote(at(src)) + " " + quote(dir)).status, 1) << src;
    EXPECT_EQ(readPcm(j["intro"]).samples, intro.samples);
  }
}

TEST_F(Render, RefusalsWriteNothing) {
  make("sox -n -r 44100 -c 1 -b 16 " + quote(at("plain.wav")) + " synth 1 sine 440");
  struct Case {
    std::string args;
    int status;
  };
  const Case cases[] = {
      {"render " + quote(at("plain.wav")) + " " + quote(at("x.wav")) + " --loops 2", 1},   // no loop
      {"render " + quote(at("src.wav")) + " " + quote(at("src.flac")) + " --loops 2", 1},  // exists
      {"render " + quote(at("src.wav")) + " " + quote(at("x.wav")), 2},
      {"render " + quote(at("src.wav")) + " " + quote(at("x.wav")) + " --loops 0", 2},
      {"render " + quote(at("src.wav")) + " " + quote(at("x.mp4")) + " --loops 1", 2},
      {"render " + quote(at("src.wav")) + " " + quote(at("x.wav")) + " --loops 1 --curve odd", 2},
      {"split " + quote(at("plain.wav")) + " " + quote(at("")), 1},
      {"split " + quote(at("src.wav")) + " " + quote(at("nofolder")), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(cli(c.args).status, c.status) << c.args;
  EXPECT_FALSE(std::filesystem::exists(at("x.wav")));
  EXPECT_FALSE(std::filesystem::exists(at("plain-intro.wav")));
}

}  // namespace

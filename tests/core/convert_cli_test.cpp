// sorvinta-cli convert on files made by sox, oggenc, flac and lame, with every output checked by
// independent tools: ogginfo, oggdec and vorbiscomment for Ogg Vorbis; flac -t and metaflac for
// FLAC; libsndfile for WAV and AIFF (loops included).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>

#include "core/decode/decoder.h"
#include "support/mpeg_frames.h"
#include "support/ogg_tools.h"
#include "support/riff_builder.h"
#include "support/wav_fixture.h"

namespace {

using sorvinta::Bytes;
using test::quote;
using test::run;

#ifdef SORVINTA_CLI
const std::string kCli = SORVINTA_CLI;
#endif

constexpr int kFrames = 5 * 44100;

class Convert : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef SORVINTA_CLI
    GTEST_SKIP() << "sorvinta-cli is not part of this build";
#endif
    for (const char* tool :
         {"sox", "oggenc", "oggdec", "ogginfo", "vorbiscomment", "flac", "metaflac", "lame"})
      ASSERT_TRUE(test::haveTool(tool)) << tool << " is needed for these tests";
  }
  std::string at(const std::string& name) const { return s.path(name).string(); }
  void make(const std::string& command) {
    auto r = run(command + " 2>&1");
    ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
  }
  test::RunResult convert(const std::string& in, const std::string& out, const std::string& options) {
    return run(quote(kCli) + " convert " + quote(at(in)) + " " + quote(at(out)) + " " + options + " 2>&1");
  }
  // A 5 s stereo 16-bit WAV at 44.1 kHz (two tones) with three smpl loops.
  void loopedWav(const std::string& name) {
    make("sox -D -R -r 44100 -n -r 44100 -c 2 -b 16 " + quote(at("tones.wav")) +
         " synth 5 sine 440 sine 660 vol 0.5");
    test::Riff r;
    r.chunks = test::riffParts(test::readFile(at("tones.wav")));
    const std::vector<test::SmplLoop> loops = {
        {0, 0, 44100, 88199, 0, 3}, {0, 0, 100000, 199999, 0, 0}, {0, 0, 200000, kFrames - 1, 0, 1}};
    r.add("smpl", test::smplBody(loops));
    test::writeFile(at(name), r.build());
  }
  test::Scratch s;
};

int64_t ratio(int64_t frames, int64_t from, int64_t to) {
  return int64_t(std::floor(double(frames) * double(to) / double(from) + 0.5));
}

TEST_F(Convert, WavWithThreeLoopsToEachContainerAt48k) {
  loopedWav("in.wav");
  const int64_t n = ratio(kFrames, 44100, 48000);
  ASSERT_EQ(n, 240000);

  // WAV keeps all three loops, scaled, with their counts; 32-bit float by default.
  auto r = convert("in.wav", "out.wav", "--to wav --rate 48000");
  ASSERT_EQ(r.status, 0) << r.output;
  test::SndRead w = test::sndRead(at("out.wav"));
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_EQ(w.frames, n);
  EXPECT_EQ(w.rate, 48000);
  EXPECT_EQ(w.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  ASSERT_EQ(w.loops.size(), 3u);
  EXPECT_EQ(w.loops[0].start, 48000u);
  EXPECT_EQ(w.loops[0].end, 96000u);
  EXPECT_EQ(w.loops[0].count, 3u);
  EXPECT_EQ(w.loops[1].start, unsigned(ratio(100000, 44100, 48000)));
  EXPECT_EQ(w.loops[1].end, unsigned(ratio(200000, 44100, 48000)));
  EXPECT_EQ(w.loops[2].end, unsigned(n));

  // AIFF (24 bits by default) holds the first loop only.
  r = convert("in.wav", "out.aiff", "--to aiff --rate 48000");
  ASSERT_EQ(r.status, 0) << r.output;
  test::SndRead a = test::sndRead(at("out.aiff"));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.frames, n);
  EXPECT_EQ(a.format, SF_FORMAT_AIFF | SF_FORMAT_PCM_24);
  ASSERT_EQ(a.loops.size(), 1u);
  EXPECT_EQ(a.loops[0].start, 48000u);
  EXPECT_EQ(a.loops[0].end, 96000u);

  // FLAC: verified by flac itself; the first loop as LOOPSTART and LOOPLENGTH.
  r = convert("in.wav", "out.flac", "--to flac --bits 16 --rate 48000");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(run("flac -t -s " + quote(at("out.flac")) + " 2>&1").status, 0);
  auto list = run("metaflac --list --block-type=VORBIS_COMMENT " + quote(at("out.flac")));
  EXPECT_NE(list.output.find("comment[0]: LOOPSTART=48000"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("comment[1]: LOOPLENGTH=48000"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("comments: 2"), std::string::npos) << list.output;
  EXPECT_EQ(
      run("metaflac --show-total-samples --show-sample-rate --show-bps " + quote(at("out.flac"))).output,
      "240000\n48000\n16\n");

  // Ogg Vorbis: a clean stream by ogginfo, oggdec's length, the loop tags.
  r = convert("in.wav", "out.ogg", "--to ogg --rate 48000 --quality 4");
  ASSERT_EQ(r.status, 0) << r.output;
  auto info = run("ogginfo " + quote(at("out.ogg")) + " 2>&1");
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_EQ(info.output.find("WARNING"), std::string::npos) << info.output;
  EXPECT_EQ(info.output.find("ERROR"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Rate: 48000"), std::string::npos) << info.output;
  EXPECT_EQ(run("vorbiscomment -l " + quote(at("out.ogg"))).output, "LOOPSTART=48000\nLOOPLENGTH=48000\n");
  make("oggdec -Q -o " + quote(at("dec.wav")) + " " + quote(at("out.ogg")));
  test::SndRead d = test::sndRead(at("dec.wav"));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.frames, n);
  EXPECT_EQ(d.channels, 2);
}

TEST_F(Convert, TagStyleChannelsAndSources) {
  // An Ogg made by oggenc with LOOPSTART and LOOPEND keeps that style.
  make("sox -D -R -r 32000 -n -r 32000 -c 1 -b 16 " + quote(at("m.wav")) + " synth 3 sine 300 vol 0.5");
  make("oggenc -Q -c LOOPSTART=1000 -c LOOPEND=64000 -o " + quote(at("m.ogg")) + " " + quote(at("m.wav")));
  auto r = convert("m.ogg", "m2.ogg", "--to ogg --channels 2");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(run("vorbiscomment -l " + quote(at("m2.ogg"))).output, "LOOPSTART=1000\nLOOPEND=64000\n");
  EXPECT_NE(run("ogginfo " + quote(at("m2.ogg"))).output.find("Channels: 2"), std::string::npos);

  // A FLAC made by flac, to WAV: its loop with count 0, one channel, 96 kHz.
  make("flac -s --tag=LOOPSTART=500 --tag=LOOPLENGTH=1000 -o " + quote(at("m.flac")) + " " +
       quote(at("m.wav")));
  r = convert("m.flac", "m.wav96", "--to wav --bits 24 --rate 96000");
  ASSERT_EQ(r.status, 0) << r.output;
  test::SndRead w = test::sndRead(at("m.wav96"));
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_EQ(w.frames, 3 * 96000);
  ASSERT_EQ(w.loops.size(), 1u);
  EXPECT_EQ(w.loops[0].start, 1500u);
  EXPECT_EQ(w.loops[0].end, 4500u);
  EXPECT_EQ(w.loops[0].count, 0u);

  // Stereo to mono at the same rate: the average of the channels, 16 bits.
  make("sox -D -R -r 8000 -n -r 8000 -c 2 -b 16 " + quote(at("st.wav")) +
       " synth 1 sine 300 sine 500 vol 0.4");
  r = convert("st.wav", "mono.wav", "--to wav --bits 16 --channels 1");
  ASSERT_EQ(r.status, 0) << r.output;
  test::SndRead st = test::sndRead(at("st.wav")), mo = test::sndRead(at("mono.wav"));
  ASSERT_TRUE(mo.ok) << mo.error;
  ASSERT_EQ(mo.frames, 8000);
  ASSERT_EQ(mo.channels, 1);
  for (size_t i = 0; i < 8000; ++i)
    ASSERT_NEAR(mo.samples[i], (st.samples[2 * i] + st.samples[2 * i + 1]) / 2, 1.0 / 32768) << i;

  // An MP3 made by lame with loop tags: to WAV its loop keeps its play count; to AIFF it has
  // libmpg123's length (the gapless length lame records).
  make("lame --quiet --tv TXXX=LOOPSTART=1000 --tv TXXX=LOOPLENGTH=20000 --tv TXXX=LOOPCOUNT=4 " +
       quote(at("m.wav")) + " " + quote(at("m.mp3")));
  r = convert("m.mp3", "mp3.wav", "--to wav --bits 16");
  ASSERT_EQ(r.status, 0) << r.output;
  test::SndRead mw = test::sndRead(at("mp3.wav"));
  ASSERT_TRUE(mw.ok) << mw.error;
  EXPECT_EQ(mw.frames, 96000);
  ASSERT_EQ(mw.loops.size(), 1u);
  EXPECT_EQ(mw.loops[0].start, 1000u);
  EXPECT_EQ(mw.loops[0].end, 21000u);
  EXPECT_EQ(mw.loops[0].count, 4u);
  r = convert("m.mp3", "m.aiff", "--to aiff");
  ASSERT_EQ(r.status, 0) << r.output;
  test::SndRead a = test::sndRead(at("m.aiff"));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.rate, 32000);
  EXPECT_EQ(a.frames, 96000);

  // Two frames of another rate (lame at 11025 Hz) before the stream are no audio of the file:
  // the WAV has the stream's own rate and frames, not the junk's.
  make("sox -n -r 11025 -c 1 -b 16 " + quote(at("o.wav")) + " synth 0.3 sine 300");
  make("lame --quiet -t " + quote(at("o.wav")) + " " + quote(at("o.mp3")));
  const Bytes junk = test::mpegFramesAt(test::readFile(at("o.mp3")), 0, 2);
  test::writeFile(at("j.mp3"), sorvinta::cat({junk, test::readFile(at("m.mp3"))}));
  r = convert("j.mp3", "j.wav", "--to wav --bits 16");
  ASSERT_EQ(r.status, 0) << r.output;
  test::SndRead jw = test::sndRead(at("j.wav"));
  ASSERT_TRUE(jw.ok) << jw.error;
  EXPECT_EQ(jw.rate, 32000);
  EXPECT_EQ(jw.frames, 96000);
}

// A FLAC cut short converts as far as its audio goes, with a warning, not padded with silence
// up to the length its STREAMINFO claims.
TEST_F(Convert, FileCutShortConvertsAsFarAsItGoes) {
  make("sox -D -R -r 32000 -n -r 32000 -c 1 -b 16 " + quote(at("n.wav")) +
       " synth 3 sine 300 synth 3 whitenoise amod 0.05 1");
  make("flac -s -o " + quote(at("n.flac")) + " " + quote(at("n.wav")));
  Bytes flac = test::readFile(at("n.flac"));
  flac.resize(flac.size() * 2 / 5);
  test::writeFile(at("cut.flac"), flac);
  const int64_t decoded = sorvinta::decodeAll(flac).status.framesRead;
  ASSERT_GT(decoded, 0);
  ASSERT_LT(decoded, 3 * 32000 / 2);
  auto r = convert("cut.flac", "cut.wav", "--to wav --bits 16");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("the audio ends after " + std::to_string(decoded) + " of 96000 frames"),
            std::string::npos)
      << r.output;
  test::SndRead w = test::sndRead(at("cut.wav"));
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_EQ(w.frames, decoded);
}

TEST_F(Convert, RefusalsWriteNothing) {
  make("sox -D -R -r 44100 -n -r 44100 -c 2 -b 16 " + quote(at("in.wav")) + " synth 1 sine 440");
  test::writeFile(at("taken.ogg"), Bytes{1, 2, 3});
  struct Case {
    const char* name;
    const char* out;
    std::string options;
    int status;
    std::string message;
  } cases[] = {
      {"existing OUT", "taken.ogg", "--to ogg", 1, "exists"},
      {"32-bit FLAC", "f.flac", "--to flac --bits 32", 1, "FLAC は16/24bit mono/stereoを選択してください"},
      {"32-bit AIFF", "f.aiff", "--to aiff --bits 32", 1, "AIFF 書き出しは16/24bitを選択してください"},
      // 44100 frames at 300 MHz: about 2.4 GB of samples, refused before any decoding.
      {"over 500 MiB", "big.wav", "--to wav --rate 300000000", 1, "出力サイズまたはチャンネル数が非対応です"},
      {"three channels", "c.wav", "--to wav --channels 3", 1, "出力サイズまたはチャンネル数が非対応です"},
      {"unknown target", "x.mp3", "--to mp3", 1, "Unsupported export format"},
      {"no target", "y.wav", "", 2, "needs --to"},
      {"quality out of range", "q.ogg", "--to ogg --quality 11", 2, "--quality"},
      {"odd bits", "b.wav", "--to wav --bits 20", 2, "--bits"},
  };
  for (const Case& c : cases) {
    auto r = convert("in.wav", c.out, c.options);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << "\n" << r.output;
    if (std::string(c.out) != "taken.ogg") {
      EXPECT_FALSE(std::filesystem::exists(at(c.out))) << c.name;
    }
  }
  EXPECT_EQ(test::readFile(at("taken.ogg")), (Bytes{1, 2, 3}));
}

}  // namespace

// The Ogg Vorbis encoder module (libvorbis built to WebAssembly with our glue) under Node, fed
// as the page's worker feeds it; what it writes is checked by ogginfo, oggdec and vorbiscomment,
// and by the core's own reader and loop writer.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "core/convert/convert.h"
#include "core/formats/ogg.h"
#include "support/error_of.h"
#include "support/ogg_tools.h"
#include "support/wav_fixture.h"

namespace {

using sorvinta::Bytes;
using test::quote;
using test::run;

// Runs the module in a separate Node process on sox-made float samples and judges it by its exit
// status, its printed messages and the Ogg file it leaves. Each test makes its input with tones,
// starts the encoder through node and inspects the scratch folder, while progress turns the
// printed text back into numbers. An encoded file then goes to the command-line decoders and to
// the core, and both must find the same frame count.
class EncoderModule : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so a missing module or tool shows up as
  // itself and not as a broken encoding.
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(SORVINTA_VORBIS_MODULE))
        << "the encoder module is missing (build the WebAssembly tree first): " << SORVINTA_VORBIS_MODULE;
    for (const char* tool : {"sox", "oggdec", "ogginfo", "vorbiscomment"})
      ASSERT_TRUE(test::haveTool(tool)) << tool;
  }
  std::string at(const std::string& name) const { return s.path(name).string(); }
  // Raw interleaved float samples of two tones, made by sox.
  void tones(const std::string& name, int rate, int channels, double seconds) {
    // The option -D turns dither off and -R makes the output repeatable. The file has no header,
    // so rate and channel count must be handed to the encoder again.
    auto r = run("sox -D -R -r " + std::to_string(rate) + " -n -r " + std::to_string(rate) + " -c " +
                 std::to_string(channels) + " -t raw -e floating-point -b 32 -L " + quote(at(name)) +
                 " synth " + std::to_string(seconds) + " sine 440 sine 660 vol 0.5 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
  }
  test::RunResult node(const std::string& args) {
    return run(quote(SORVINTA_NODE) + " " + quote(SORVINTA_VORBIS_SCRIPT) + " " +
               quote(SORVINTA_VORBIS_MODULE) + " " + args + " 2>&1");
  }
  std::vector<double> progress(const std::string& output) {
    std::vector<double> p;
    std::istringstream in(output);
    std::string word;
    double f;
    // Other words are skipped; a progress word with no number after it puts the stream in a failed
    // state, which ends the loop with the values found so far.
    while (in >> word)
      if (word == "progress" && in >> f) p.push_back(f);
    return p;
  }
  test::Scratch s;
};

TEST_F(EncoderModule, EncodesExactLengthsThatOthersRead) {
  struct Case {
    int rate, channels;
    double seconds;
    int quality;
  } cases[] = {{44100, 2, 3, 6}, {48000, 1, 1.5, 0}, {22050, 2, 0.5, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, q" +
                 std::to_string(c.quality));
    tones("in.f32", c.rate, c.channels, c.seconds);
    // The length comes from the file, four bytes a sample: 1.5 seconds of mono at 48000 Hz are
    // 288000 bytes, or 72000 frames.
    const int64_t frames = int64_t(std::filesystem::file_size(at("in.f32")) / (4 * size_t(c.channels)));
    // The cases share one output name, so a leftover from the case before could pass for this
    // one's result.
    std::filesystem::remove(at("out.ogg"));
    auto r = node(quote(at("in.f32")) + " " + std::to_string(c.rate) + " " + std::to_string(c.channels) +
                  " " + std::to_string(c.quality) + " " + quote(at("out.ogg")));
    ASSERT_EQ(r.status, 0) << r.output;

    // One progress message per block of 16384 frames, rising to 1.
    const auto p = progress(r.output);
    // The division rounds up: 132300 frames give 9 messages, 11025 give 1.
    ASSERT_EQ(int64_t(p.size()), (frames + 16383) / 16384);
    // The last value is left to the next check because its block may be partial: for 132300 frames
    // the eighth is 131072 / 132300 and the ninth is 1.
    for (size_t i = 0; i + 1 < p.size(); ++i)
      EXPECT_DOUBLE_EQ(p[i], double((i + 1) * 16384) / double(frames));
    EXPECT_EQ(p.back(), 1.0);

    auto info = run("ogginfo " + quote(at("out.ogg")) + " 2>&1");
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_EQ(info.output.find("WARNING"), std::string::npos) << info.output;
    EXPECT_EQ(info.output.find("ERROR"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Channels: " + std::to_string(c.channels)), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Rate: " + std::to_string(c.rate)), std::string::npos) << info.output;
    auto dec = run("oggdec -Q -o " + quote(at("dec.wav")) + " " + quote(at("out.ogg")) + " 2>&1");
    ASSERT_EQ(dec.status, 0) << dec.output;
    const test::SndRead d = test::sndRead(at("dec.wav"));
    ASSERT_TRUE(d.ok) << d.error;
    // Vorbis codes in blocks, so the exact length depends on the last page's granule position
    // cutting off the padding.
    EXPECT_EQ(d.frames, frames);

    // The core's reader agrees, and the loop goes into the comment header.
    const Bytes ogg = test::readFile(at("out.ogg"));
    EXPECT_EQ(sorvinta::ogg(ogg).frames, frames);
    sorvinta::Loop loop;
    // The end is exclusive, so the loop spans frames - 1010. With 11025 frames the length tag is
    // 10015 and the end tag 11015.
    loop.start = 1000;
    loop.end = frames - 10;
    test::writeFile(at("loop.ogg"), sorvinta::encFinish(ogg, frames, c.rate, loop, "both"));
    // The whole listing is compared, so a further comment in the header would fail here too.
    EXPECT_EQ(run("vorbiscomment -l " + quote(at("loop.ogg"))).output,
              "LOOPSTART=1000\nLOOPLENGTH=" + std::to_string(frames - 1010) +
                  "\nLOOPEND=" + std::to_string(frames - 10) + "\n");
    EXPECT_EQ(run("ogginfo " + quote(at("loop.ogg"))).status, 0);
    EXPECT_EQ(test::errorOf([&] { sorvinta::encFinish(ogg, frames + 1, c.rate, loop, "length"); }),
              "Ogg の出力サンプル数が一致しません");
  }
}

TEST_F(EncoderModule, CancelEndsTheWorkerAndWritesNothing) {
  // Ten seconds are 441000 frames or 27 blocks, so a cancel after two comes far from the end.
  tones("long.f32", 44100, 2, 10);
  auto r = node(quote(at("long.f32")) + " 44100 2 6 " + quote(at("never.ogg")) + " --cancel-after 2");
  // The script treats a cancel as a normal end, unlike the refusal in the next test.
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(progress(r.output).size(), 2u) << r.output;
  EXPECT_NE(r.output.find("cancelled"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(at("never.ogg")));
}

TEST_F(EncoderModule, RefusesThreeChannels) {
  tones("three.f32", 8000, 3, 0.1);
  auto r = node(quote(at("three.f32")) + " 8000 3 6 " + quote(at("three.ogg")));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("モノラル / ステレオのみ対応"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(at("three.ogg")));
}

}  // namespace

// The command-line tool on real files made by sox, ffmpeg and lame at test time, with what it
// writes checked by independent readers: libsndfile's instrument loops, ffprobe, sox.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <nlohmann/json.hpp>

#include "core/formats/aiff.h"
#include "support/ogg_tools.h"
#include "support/riff_builder.h"

namespace {

using json = nlohmann::json;
using test::quote;
using test::run;

#ifdef SORVINTA_CLI
const std::string kCli = SORVINTA_CLI;
#endif

// GoogleTest builds a new fixture object for each test, so a test gets its own Scratch and must
// make the input files it reads. Tests name files through at(), which gives the full path as a
// plain string that still needs quote() in a command.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef SORVINTA_CLI
    GTEST_SKIP() << "sorvinta-cli is not part of this build";
#endif
    // A missing tool fails the test instead of skipping it. A fatal failure in SetUp also keeps
    // GoogleTest from running the test body.
    for (const char* tool : {"sox", "ffmpeg", "ffprobe", "lame"})
      ASSERT_TRUE(test::haveTool(tool)) << tool << " is needed for these tests";
  }
  std::string at(const std::string& name) const { return scratch.path(name).string(); }
  // Runs sox, ffmpeg or lame to make a fixture; fails the test when the tool does.
  void make(const std::string& command) {
    auto r = run(command);
    // ASSERT returns from make() only, so the calling test carries on and its later checks on the
    // fixture file run too.
    ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
  }
  // The arguments go to the shell as they are, so callers quote each path themselves.
  test::RunResult cli(const std::string& args) { return run(quote(kCli) + " " + args); }
  json info(const std::string& name) {
    // Standard error is dropped because json::parse takes exactly one JSON value and throws on any
    // other text around it. The exit status is not checked here; empty output shows up as a parse
    // exception, which fails the test.
    auto r = run(quote(kCli) + " info " + quote(at(name)) + " 2>/dev/null");
    return json::parse(r.output);
  }
  test::Scratch scratch;
};

// The count tells three outcomes apart: -1 when libsndfile cannot open the file, 0 when it opens
// but has no loop, and otherwise the number of loops. A test that expects 0 therefore fails on a
// broken file.
struct SndLoop {
  int count = -1;
  unsigned start = 0, end = 0, playCount = 0;
  int mode = 0;
};

// Only the first loop's details are copied, while count covers the whole list. A caller that wants
// exactly one loop has to check count as well as start and end.
SndLoop sndfileLoop(const std::string& path) {
  SF_INFO sfInfo{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &sfInfo);
  if (!f) return {};
  SF_INSTRUMENT inst{};
  SndLoop l;
  // libsndfile answers SF_FALSE when the file carries no instrument data. That is a normal result
  // for a file without a loop, so it becomes count 0 below, not the -1 of a failed open.
  if (sf_command(f, SFC_GET_INSTRUMENT, &inst, sizeof inst) == SF_TRUE) {
    l.count = inst.loop_count;
    if (inst.loop_count > 0) {
      l.start = inst.loops[0].start;
      l.end = inst.loops[0].end;
      l.playCount = inst.loops[0].count;
      l.mode = inst.loops[0].mode;
    }
  } else {
    l.count = 0;
  }
  sf_close(f);
  return l;
}

// ffprobe's stream summary: codec and sample count of the first audio stream.
std::string probe(const std::string& path) {
  // The fields asked for are codec name, sample rate and channel count, so a change of length does
  // not show here. csv=p=0 leaves out the section name, which puts the codec name at the very
  // start of the text.
  auto r =
      run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " + quote(path));
  // A failure returns the tool's own output in place of the summary, so a mismatch in a test
  // prints the reason.
  return r.status == 0 ? r.output : "ffprobe failed: " + r.output;
}

// The samples as 32-bit signed raw, decoded by sox or by ffmpeg; empty when the tool fails, so
// a failed decode can never compare equal to a real one.
sorvinta::Bytes decoded(const std::string& command, const std::string& raw) {
  auto r = run(command);
  if (r.status != 0) {
    // ADD_FAILURE is used because ASSERT macros need a function that returns void. It marks the
    // test as failed even if both sides of a comparison come back empty.
    ADD_FAILURE() << command << "\n" << r.output;
    return {};
  }
  sorvinta::Bytes b = test::readFile(raw);
  if (b.empty()) ADD_FAILURE() << command << " decoded nothing";
  return b;
}
sorvinta::Bytes soxSamples(const std::string& path) {
  // 32 bits hold 8-, 16- and 24-bit samples without loss, so comparing the raw bytes is an exact
  // comparison of samples. The raw file lies next to its source, with a suffix different from
  // ffmpeg's so that the two decodes of one file do not overwrite each other.
  return decoded("sox " + quote(path) + " -t raw -e signed -b 32 " + quote(path + ".sox.raw"),
                 path + ".sox.raw");
}
sorvinta::Bytes ffmpegSamples(const std::string& path) {
  // With -y ffmpeg replaces an existing raw file instead of asking.
  return decoded("ffmpeg -loglevel error -y -i " + quote(path) + " -f s32le " + quote(path + ".ff.raw"),
                 path + ".ff.raw");
}

TEST_F(Cli, WriteLoopIntoWavAndAiffReadsBackInLibsndfile) {
  make("sox -n -r 44100 -c 2 -b 16 " + quote(at("in.wav")) + " synth 1 sine 440");
  make("sox -n -r 48000 -c 1 -b 24 " + quote(at("in.aiff")) + " synth 1 sine 300");
  // Plain AIFF stores big-endian PCM, so little-endian samples make ffmpeg write AIFF-C with the
  // compression type sowt, which is checked after the loop.
  make("ffmpeg -loglevel error -f lavfi -i sine=f=500:d=1 -ac 2 -c:a pcm_s16le -f aiff " +
       quote(at("in.aifc")));
  struct Case {
    const char* in;
    const char* out;
    const char* options;
    unsigned start, end, playCount;
  };
  // Ends are exclusive: whole.wav loops over all 44100 frames of its one-second input, so its end
  // equals the frame count. The rows without --count expect a play count of 0.
  const Case cases[] = {
      {"in.wav", "out.wav", "--start 1000 --end 5000 --count 3", 1000, 5000, 3},
      {"in.wav", "whole.wav", "--start 0 --end 44100", 0, 44100, 0},
      {"in.aiff", "out.aiff", "--start 1000 --end 5000", 1000, 5000, 0},
      {"in.aifc", "out.aifc", "--start 20 --end 30000", 20, 30000, 0},
  };
  for (const Case& c : cases) {
    auto r = cli("write-loop " + quote(at(c.in)) + " " + quote(at(c.out)) + " " + c.options);
    ASSERT_EQ(r.status, 0) << c.out << ": " << r.output;
    // libsndfile reports both the WAV smpl end (stored inclusive) and the AIFF end marker
    // as the first frame after the loop, which is how this program reads and writes them.
    SndLoop l = sndfileLoop(at(c.out));
    EXPECT_EQ(l.count, 1) << c.out;
    EXPECT_EQ(l.start, c.start) << c.out;
    EXPECT_EQ(l.end, c.end) << c.out;
    EXPECT_EQ(l.playCount, c.playCount) << c.out;
    EXPECT_EQ(l.mode, SF_LOOP_FORWARD) << c.out;
    EXPECT_EQ(soxSamples(at(c.out)), soxSamples(at(c.in))) << c.out << ": the samples must not change";
    EXPECT_EQ(probe(at(c.out)), probe(at(c.in))) << c.out;
    json j = info(c.out);
    EXPECT_EQ(j["loop"]["start"], c.start) << c.out;
    EXPECT_EQ(j["loop"]["end"], c.end) << c.out;
    EXPECT_EQ(j["loop"]["valid"], true) << c.out;
  }
  // Writing the loop must leave the container and the byte order of the samples as they were.
  json aifc = info("out.aifc");
  EXPECT_EQ(aifc["container"], "AIFC");
  EXPECT_EQ(aifc["codec"], "sowt");

  // Removing the loop: libsndfile finds no loop any more.
  auto r = cli("write-loop " + quote(at("out.aiff")) + " " + quote(at("none.aiff")) + " --remove");
  // Both removals start from files the cases above have written, so they have to stay after that
  // loop.
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(sndfileLoop(at("none.aiff")).count, 0);
  r = cli("write-loop " + quote(at("out.wav")) + " " + quote(at("none.wav")) + " --remove");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(sndfileLoop(at("none.wav")).count, 0);
  // A missing key also passes: operator[] on a non-const json object adds the key with a null
  // value.
  EXPECT_EQ(info("none.wav")["loop"], nullptr);
}

TEST_F(Cli, WriteLoopIntoFlacAndOgg) {
  make("sox -n -r 44100 -c 2 -b 16 " + quote(at("in.flac")) + " synth 1 sine 440");
  make("sox -n -r 44100 -c 2 " + quote(at("in.ogg")) + " synth 1 sine 440");
  for (const char* name : {"flac", "ogg"}) {
    std::string in = at(std::string("in.") + name), out = at(std::string("out.") + name);
    // With --tag both, the end is written in two forms, as LOOPEND=40000 and as LOOPLENGTH = 40000
    // - 100 = 39900.
    auto r = cli("write-loop " + quote(in) + " " + quote(out) + " --start 100 --end 40000 --tag both");
    ASSERT_EQ(r.status, 0) << name << ": " << r.output;
    EXPECT_EQ(probe(out), probe(in)) << name;
    // Both levels are queried because ffprobe lists Vorbis comments under the stream for Ogg but
    // under the format for FLAC.
    auto tags = run("ffprobe -v error -show_entries stream_tags:format_tags -of default=nw=1 " + quote(out));
    EXPECT_NE(tags.output.find("LOOPSTART=100"), std::string::npos) << tags.output;
    EXPECT_NE(tags.output.find("LOOPEND=40000"), std::string::npos) << tags.output;
    EXPECT_NE(tags.output.find("LOOPLENGTH=39900"), std::string::npos) << tags.output;
    // Ogg Vorbis is lossy, so encoding again would normally change the decoded samples; equality
    // shows that the audio was carried over as it was.
    EXPECT_EQ(soxSamples(out), soxSamples(in)) << name;
  }
}

TEST_F(Cli, InfoOnMp3FromLameAndFfmpeg) {
  make("sox -n -r 44100 -c 2 -b 16 " + quote(at("src.wav")) + " synth 1 sine 440");
  make("lame --quiet " + quote(at("src.wav")) + " " + quote(at("lame.mp3")));
  make("ffmpeg -loglevel error -i " + quote(at("src.wav")) +
       " -metadata LOOPSTART=1000 -metadata LOOPLENGTH=20000 -metadata LOOPCOUNT=2 -id3v2_version 3 " +
       quote(at("v3.mp3")));
  make(
      "ffmpeg -loglevel error -f lavfi -i sine=f=440:d=1:sample_rate=11025 -ac 1 -metadata LOOPSTART=5 "
      "-metadata LOOPEND=0x100 " +
      quote(at("mono.mp3")));
  json lame = info("lame.mp3");
  EXPECT_EQ(lame["kind"], "MP3");
  EXPECT_EQ(lame["rate"], 44100);
  EXPECT_EQ(lame["channels"], 2);
  EXPECT_EQ(lame["frames"], 44100);  // libmpg123 trims the encoder delay and padding LAME records
  EXPECT_EQ(lame["framesFrom"], "libmpg123");
  EXPECT_EQ(lame["loop"], nullptr);

  json v3 = info("v3.mp3");
  EXPECT_EQ(v3["loop"]["start"], 1000);
  // The end comes from start plus length, 1000 + 20000, and "length" below names the tag style it
  // was read from.
  EXPECT_EQ(v3["loop"]["end"], 21000);
  EXPECT_EQ(v3["loop"]["count"], 2);
  EXPECT_EQ(v3["loop"]["tag"], "length");

  json mono = info("mono.mp3");  // ID3v2.4 from ffmpeg, MPEG-2.5
  EXPECT_EQ(mono["rate"], 11025);
  EXPECT_EQ(mono["channels"], 1);
  EXPECT_EQ(mono["loop"]["start"], 5);
  // The tag was written as 0x100, so this also checks that hexadecimal values are read.
  EXPECT_EQ(mono["loop"]["end"], 256);

  // The loop itself would fit in the file, which leaves the MP3 format as the reason for the
  // refusal.
  auto r = cli("write-loop " + quote(at("v3.mp3")) + " " + quote(at("out.mp3")) + " --start 1 --end 2");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("MP3は読み込みのみ対応しています。"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(at("out.mp3")));
}

TEST_F(Cli, RefusalsWriteNothing) {
  // Half a second at 8000 Hz is 4000 frames, so the end of 4001 used below is one frame too far.
  make("sox -n -r 8000 -c 1 -b 16 " + quote(at("in.wav")) + " synth 0.5 sine 440");
  test::writeFile(at("text.txt"), sorvinta::view("not audio at all\n"));
  test::writeFile(at("taken.wav"), sorvinta::view("keep me"));
  struct Case {
    const char* name;
    std::string args;
    int status;
    const char* message;
  };
  std::string in = quote(at("in.wav")), out = quote(at("out.wav"));
  // Status 1 stands for a request that was understood but refused because of the files or the loop
  // values, and 2 for a command line that is wrong in itself. The count 4294967296 is 2^32, one
  // more than a 32-bit field can hold.
  const Case cases[] = {
      {"existing output", "write-loop " + in + " " + quote(at("taken.wav")) + " --start 0 --end 10", 1,
       "output exists"},
      {"same file as output", "write-loop " + in + " " + in + " --start 0 --end 10", 1, "output exists"},
      {"loop past the end", "write-loop " + in + " " + out + " --start 0 --end 4001", 1, "不正な WAV ループ"},
      {"count too large", "write-loop " + in + " " + out + " --start 0 --end 10 --count 4294967296", 1,
       "不正な WAV ループ"},
      {"not audio", "write-loop " + quote(at("text.txt")) + " " + out + " --start 0 --end 10", 1,
       "音声ファイルではありません"},
      {"missing input", "write-loop " + quote(at("nothing.wav")) + " " + out + " --start 0 --end 10", 1,
       "cannot open"},
      {"fractional start", "write-loop " + in + " " + out + " --start 1.5 --end 10", 2, "whole number"},
      {"no end", "write-loop " + in + " " + out + " --start 1", 2, "--start and --end"},
      {"remove with a loop", "write-loop " + in + " " + out + " --remove --start 1", 2, "--remove"},
      {"bad tag", "write-loop " + in + " " + out + " --start 0 --end 10 --tag middle", 2, "--tag"},
      {"unknown command", "transcode " + in, 2, "unknown command"},
  };
  for (const Case& c : cases) {
    auto r = cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << ": " << r.output;
    // out.wav is not deleted between cases, so if one case creates it, the later ones fail here
    // too; the first name reported is the culprit.
    EXPECT_FALSE(std::filesystem::exists(at("out.wav"))) << c.name;
  }
  EXPECT_EQ(test::readFile(at("taken.wav")), sorvinta::enc("keep me"));

  // info reports each refused file in its own line and carries on.
  auto r = run(quote(kCli) + " info " + quote(at("text.txt")) + " " + in);
  // One refused file is enough for status 1, even though the other file is reported normally.
  EXPECT_EQ(r.status, 1);
  auto nl = r.output.find('\n');
  ASSERT_NE(nl, std::string::npos) << r.output;
  json first = json::parse(r.output.substr(0, nl));
  json second = json::parse(r.output.substr(nl + 1));
  EXPECT_EQ(first["error"], "音声ファイルではありません");
  EXPECT_EQ(second["frames"], 4000);
}

TEST_F(Cli, InfoListsEveryWavLoopAndMarksInvalidOnes) {
  // The fourth value is the last frame played, as smpl stores it, and info reports the frame after
  // it: 19 becomes 20, and 200 becomes 201. The fifth is the fraction and the sixth the play
  // count.
  std::vector<test::SmplLoop> loops = {{4, 0, 10, 19, 7, 0},
                                       {5, 1, 50, 200, 0, 9}};  // the second ends past 100
  test::writeFile(at("two.wav"), test::simpleWav(100, 1, 16, 8000, &loops));
  json j = info("two.wav");
  // The whole object is compared, so an extra or missing key fails as well. The single "loop"
  // entry describes the first loop, and multi is 2 for this file with two loops.
  EXPECT_EQ(j["loop"],
            (json{{"start", 10}, {"end", 20}, {"count", 0}, {"type", 0}, {"multi", 2}, {"valid", true}}));
  ASSERT_EQ(j["loops"].size(), 2u);
  EXPECT_EQ(j["loops"][0]["cue"], 4);
  EXPECT_EQ(j["loops"][0]["fraction"], 7);
  EXPECT_EQ(j["loops"][1], (json{{"start", 50},
                                 {"end", 201},
                                 {"count", 9},
                                 {"type", 1},
                                 {"cue", 5},
                                 {"fraction", 0},
                                 {"valid", false}}));
  // Writing the first loop keeps the second as it is, so the writer refuses the list.
  auto r = cli("write-loop " + quote(at("two.wav")) + " " + quote(at("out.wav")) + " --start 1 --end 2");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("不正な WAV ループ"), std::string::npos) << r.output;
}

TEST_F(Cli, ToAiffDecodesToTheSameSamples) {
  // The two channels carry different tones, so swapped channels would not compare equal.
  make("sox -n -r 44100 -c 2 -b 16 " + quote(at("s16.wav")) + " synth 0.5 sine 440 sine 660");
  make("sox -n -r 96000 -c 1 -b 24 " + quote(at("s24.wav")) + " synth 0.5 sine 1000");
  make("sox -n -r 22050 -c 1 -b 8 -e unsigned " + quote(at("u8.wav")) + " synth 0.5 sine 200");
  make("ffmpeg -loglevel error -f lavfi -i sine=f=300:d=0.5 -ac 2 -c:a pcm_s24le -rf64 never " +
       quote(at("ext.wav")));  // 24-bit stereo: ffmpeg writes WAVE_FORMAT_EXTENSIBLE
  // Byte 20 is the low byte of the format tag when fmt is the first chunk: 12 bytes of RIFF header
  // plus 8 of chunk header. Plain PCM has 1 there, and the extensible tag 0xFFFE has 0xFE.
  EXPECT_NE(test::readFile(at("ext.wav"))[20], 1) << "ext.wav should be WAVE_FORMAT_EXTENSIBLE";
  for (const char* name : {"s16", "s24", "u8", "ext"}) {
    std::string wav = at(std::string(name) + ".wav"), aiff = at(std::string(name) + ".aiff");
    // The conversion is called in the library directly, not through the command line. For u8 it
    // has to change the sample coding too, since 8-bit WAV is unsigned and 8-bit AIFF is signed.
    test::writeFile(aiff, sorvinta::toAIFF(test::readFile(wav)));
    EXPECT_EQ(soxSamples(aiff), soxSamples(wav)) << name;
    EXPECT_EQ(ffmpegSamples(aiff), ffmpegSamples(wav)) << name;
    // A failed probe starts with "ffprobe failed", so it cannot pass this check.
    EXPECT_EQ(probe(aiff).substr(0, 4), "pcm_") << name;
  }
  // A WAV loop travels to the AIFF and libsndfile reads it there.
  auto r =
      cli("write-loop " + quote(at("s16.wav")) + " " + quote(at("looped.wav")) + " --start 10 --end 20000");
  ASSERT_EQ(r.status, 0) << r.output;
  test::writeFile(at("looped.aiff"), sorvinta::toAIFF(test::readFile(at("looped.wav"))));
  SndLoop l = sndfileLoop(at("looped.aiff"));
  // Unlike the WAV's stored end, the AIFF end marker is exclusive, so the end must arrive as 20000
  // and not 19999.
  EXPECT_EQ(l.start, 10u);
  EXPECT_EQ(l.end, 20000u);
}

}  // namespace

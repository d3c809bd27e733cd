// MP3 information without decoding: the ID3v2 tag with its loop frames, and the Layer III
// stream's first frame header for rate and channels. Files from lame and ffmpeg, edited by the
// frame builder, checked against ffprobe and ffmpeg's decoder, and against libmpg123 as the
// command-line tool uses it when that tool is part of the build.
#include "core/formats/mp3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/decode/decoder.h"
#include "core/error.h"
#include "support/error_of.h"
#include "support/mp3_builder.h"
#include "support/mpeg_frames.h"
#include "support/ogg_tools.h"

namespace {

using namespace sorvinta;
using test::errorOf;
using test::Id3Frame;

// MPEG-1 Layer III, 128 kbps, 44100 Hz, joint stereo.
const Bytes kHeader = test::mpegHeader(3, 1, 9, 0, 1);

Bytes withTag(const Bytes& tag) { return cat({tag, test::mpegFrames(kHeader, 3)}); }

std::vector<Id3Frame> loopFrames(const std::string& start, const std::string& length) {
  return {{"TXXX", test::txxx("LOOPSTART", start)}, {"TXXX", test::txxx("LOOPLENGTH", length)}};
}

TEST(Mp3Info, FrameHeaders) {
  struct Case {
    const char* name;
    Bytes header;
    size_t frameLength;  // 144 (MPEG-1) or 72 bytes per bit/s over the rate
    int64_t rate, channels;
  };
  const Case cases[] = {
      {"MPEG-1 44100 joint stereo", kHeader, 417, 44100, 2},
      {"MPEG-1 48000 mono", test::mpegHeader(3, 1, 9, 1, 3), 384, 48000, 1},
      {"MPEG-1 32000 dual channel", test::mpegHeader(3, 1, 1, 2, 2), 144, 32000, 2},
      {"MPEG-2 22050", test::mpegHeader(2, 1, 8, 0, 0), 208, 22050, 2},
      {"MPEG-2 24000", test::mpegHeader(2, 1, 8, 1, 3), 192, 24000, 1},
      {"MPEG-2.5 11025", test::mpegHeader(0, 1, 8, 0, 0), 417, 11025, 2},
      {"MPEG-2.5 8000", test::mpegHeader(0, 1, 14, 2, 3), 1440, 8000, 1},
  };
  for (const Case& c : cases) {
    Meta m = mp3Info(test::mpegFrames(c.header, 2, c.frameLength));
    EXPECT_EQ(m.kind, "MP3") << c.name;
    EXPECT_EQ(m.rate, c.rate) << c.name;
    EXPECT_EQ(m.channels, c.channels) << c.name;
    EXPECT_EQ(m.frames, 0) << c.name;
    EXPECT_EQ(m.bitrate, "—") << c.name;
    EXPECT_EQ(m.id3, 0) << c.name;
    EXPECT_FALSE(m.loop) << c.name;
  }
  // Junk before the first header is skipped; invalid headers on the way, and a Layer II header
  // that starts no stream, are passed over.
  Bytes skipped =
      cat({Bytes{0, 1, 2}, test::mpegHeader(1, 1, 9, 0, 0), test::mpegHeader(3, 2, 9, 0, 0),
           test::mpegHeader(3, 1, 15, 0, 0), test::mpegHeader(3, 1, 9, 3, 0), test::mpegHeader(3, 1, 0, 0, 0),
           test::mpegFrames(test::mpegHeader(2, 1, 9, 1, 3), 2, 240)});
  Meta s = mp3Info(skipped);
  EXPECT_EQ(s.rate, 24000);
  EXPECT_EQ(s.channels, 1);
}

TEST(Mp3Info, HeaderSearchWindow) {
  const std::string missing = "MP3 Layer III ヘッダーが見つかりません";
  Bytes layer2 = test::mpegFrames(test::mpegHeader(3, 2, 8, 0, 0), 4);  // 128 kbps, 417 bytes a frame
  EXPECT_EQ(errorOf([&] { mp3Info(layer2); }), missing);
  // Bytes without a tag or any frame header are no audio file at all.
  const std::string notAudio = "音声ファイルではありません";
  EXPECT_EQ(errorOf([&] { mp3Info(enc("just some text, not audio\n")); }), notAudio);
  EXPECT_EQ(errorOf([&] { mp3Info(Bytes{}); }), "空のファイルです");
  // The stream may start at the last position of the 65536-byte window, not after it; the
  // frames that confirm it may lie beyond.
  Bytes last(65532, 0);
  append(last, test::mpegFrames(kHeader, 2));
  EXPECT_EQ(mp3Info(last).rate, 44100);
  Bytes beyond(65533, 0);
  append(beyond, test::mpegFrames(kHeader, 2));
  EXPECT_EQ(errorOf([&] { mp3Info(beyond); }), notAudio);
  // The window counts from the end of the tag.
  Bytes tag = test::id3Tag(3, {}, 0, 100);
  Bytes afterTag = cat({tag, Bytes(65532, 0), test::mpegFrames(kHeader, 2)});
  EXPECT_EQ(mp3Info(afterTag).id3, int64_t(tag.size()));
}

// A header starts the stream only where frames of the same stream follow it; the first stream
// found decides, whatever layer it is.
TEST(Mp3Info, StreamStart) {
  const std::string missing = "MP3 Layer III ヘッダーが見つかりません";
  const Bytes stream = test::mpegFrames(kHeader, 3);
  const Bytes other = test::mpegHeader(0, 1, 8, 0, 0);  // MPEG-2.5 11025 Hz, 417 bytes a frame
  const Bytes mono = test::mpegHeader(3, 1, 9, 0, 3);
  const Bytes layer2 = test::mpegHeader(3, 2, 8, 0, 0);  // 128 kbps: 417 bytes a frame
  const Bytes layer1 = test::mpegHeader(3, 3, 4, 0, 0);  // 128 kbps: 136 bytes a frame
  Bytes paddedHeader = kHeader;
  paddedHeader[2] |= 2;  // the padding bit: one byte more
  // A VBR stream: bit rate, padding and stereo mode change from frame to frame.
  Bytes vbr = cat({test::mpegFrames(kHeader, 1), test::mpegFrames(paddedHeader, 1, 418),
                   test::mpegFrames(test::mpegHeader(3, 1, 10, 0, 0), 1, 522),
                   test::mpegFrames(test::mpegHeader(3, 1, 1, 0, 2), 1, 104), test::mpegFrames(kHeader, 1)});
  // Audio of another layer holding bytes that look like a Layer III header.
  auto withLookalike = [&](const Bytes& header, size_t frameLength) {
    Bytes b = test::mpegFrames(header, 4, frameLength);
    std::copy(kHeader.begin(), kHeader.end(), b.begin() + 40);
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    int64_t rate, channels;  // 0: refused
  };
  const Case cases[] = {
      {"a look-alike in the junk before the stream", cat({Bytes(50, 0), other, Bytes(100, 0), stream}), 44100,
       2},
      {"two frames of another rate before the stream", cat({test::mpegFrames(other, 2), stream}), 44100, 2},
      {"a mono frame before a stereo stream", cat({test::mpegFrames(mono, 1), stream}), 44100, 2},
      {"a Layer II frame before the stream", cat({test::mpegFrames(layer2, 1), stream}), 44100, 2},
      {"a VBR stream", vbr, 44100, 2},
      {"one frame that ends with the file", test::mpegFrames(kHeader, 1), 44100, 2},
      {"two frames and an ID3v1 tag", cat({test::mpegFrames(kHeader, 2), enc("TAG"), Bytes(125, 0)}), 44100,
       2},
      {"Layer II audio with a Layer III look-alike", withLookalike(layer2, 417), 0, 0},
      {"Layer I audio with a Layer III look-alike", withLookalike(layer1, 136), 0, 0},
      {"the same after an ID3 tag", cat({test::id3Tag(3, loopFrames("1", "2")), withLookalike(layer2, 417)}),
       0, 0},
      {"a Layer II stream before a Layer III one", cat({test::mpegFrames(layer2, 3), stream}), 0, 0},
      {"a Layer I stream before a Layer III one", cat({test::mpegFrames(layer1, 3, 136), stream}), 0, 0},
      {"a header that no frame follows", cat({kHeader, Bytes(2000, 0)}), 0, 0},
      {"a header whose frame runs past the end", cat({Bytes(10, 0), kHeader, Bytes(100, 0)}), 0, 0},
  };
  for (const Case& c : cases) {
    if (c.rate == 0) {
      EXPECT_EQ(errorOf([&] { mp3Info(c.bytes); }), missing) << c.name;
      continue;
    }
    std::string error = errorOf([&] {
      Meta m = mp3Info(c.bytes);
      EXPECT_EQ(m.rate, c.rate) << c.name;
      EXPECT_EQ(m.channels, c.channels) << c.name;
    });
    EXPECT_EQ(error, "") << c.name;
  }
}

// Where the stream ends: after its last whole frame; gaps inside it are passed over where the
// stream resumes.
TEST(Mp3Info, StreamEnd) {
  const Bytes other = test::mpegHeader(0, 1, 8, 0, 0);  // MPEG-2.5 11025 Hz, 417 bytes a frame
  const Bytes three = test::mpegFrames(kHeader, 3);
  const Bytes id3v1 = cat({enc("TAG"), Bytes(125, 0)});
  Bytes cut = test::mpegFrames(kHeader, 4);
  cut.resize(cut.size() - 10);
  Bytes damaged = test::mpegFrames(kHeader, 7);
  damaged[417 * 3] = 0;  // the fourth header is lost
  struct Case {
    const char* name;
    Bytes bytes;
    size_t start, end;
  };
  const Case cases[] = {
      {"frames to the end of the file", three, 0, 3 * 417},
      {"an ID3v1 tag after the stream", cat({three, id3v1}), 0, 3 * 417},
      {"an APE tag after the stream", cat({three, enc("APETAGEX"), Bytes(24, 0)}), 0, 3 * 417},
      {"frames of another stream after it", cat({three, test::mpegFrames(other, 3)}), 0, 3 * 417},
      {"a last frame cut short", cut, 0, 3 * 417},
      {"a damaged frame inside the stream", damaged, 0, 7 * 417},
      {"junk between frames", cat({three, Bytes(30, 0x55), three}), 0, 6 * 417 + 30},
      {"junk before the stream", cat({Bytes(33, 0), three, id3v1}), 33, 33 + 3 * 417},
  };
  for (const Case& c : cases) {
    std::string error = errorOf([&] {
      Mp3Stream s = mp3Stream(c.bytes);
      EXPECT_EQ(s.start, c.start) << c.name;
      EXPECT_EQ(s.audio, c.start) << c.name;
      EXPECT_EQ(s.end, c.end) << c.name;
    });
    EXPECT_EQ(error, "") << c.name;
  }
}

TEST(Mp3Info, Id3Loops) {
  struct Case {
    const char* name;
    Bytes tag;
    std::optional<std::array<int64_t, 3>> loop;  // start, end, count
  };
  std::vector<Id3Frame> lower = {{"TXXX", test::txxx("loopstart", "1000")},
                                 {"TXXX", test::txxx("LoopLength", "44100")}};
  std::vector<Id3Frame> withEnd = {{"TXXX", test::txxx("LOOPSTART", "10")},
                                   {"TXXX", test::txxx("LOOPLENGTH", "5")},
                                   {"TXXX", test::txxx("LOOPEND", "0x20")},
                                   {"TXXX", test::txxx("LOOPCOUNT", " 3 ")}};
  auto withCount = [](const std::string& count) {
    auto f = loopFrames("1000", "100");
    f.push_back({"TXXX", test::txxx("LOOPCOUNT", count)});
    return f;
  };
  // Letters whose upper case is ASCII: the long s and the "st" ligatures spell the names too.
  std::vector<Id3Frame> ligatures = {{"TXXX", test::txxx("loop\xEF\xAC\x86"
                                                         "art",
                                                         "20")},
                                     {"TXXX", test::txxx("LOOPEND", "30")},
                                     {"TXXX", test::txxx("LOOPCOUNT", "4")},
                                     {"TXXX", test::txxx("LOOP\xEF\xAC\x85"
                                                         "ART",
                                                         "10")},
                                     {"TXXX", test::txxx("LOOPCOUNT\xC5\xBF", "9")}};
  std::vector<Id3Frame> replaced = loopFrames("1", "2");
  replaced.push_back({"TXXX", test::txxx("LOOPSTART", "7")});
  std::vector<Id3Frame> flagged = loopFrames("1", "2");
  flagged[0].flags2 = 0x40;  // a frame with flags is not read
  std::vector<Id3Frame> mixed = {{"TIT2", {3, 'T', 'i', 't', 'l', 'e'}},
                                 {"TXXX", test::txxx("LOOPSTART", "100", 0)},
                                 {"TXXX", test::txxx("LOOPLENGTH", "50", 1)},
                                 {"TXXX", test::txxx("COMMENT", "x", 2)}};
  std::vector<Id3Frame> be = {{"TXXX", test::txxx("LOOPSTART", "100", 2)},
                              {"TXXX", test::txxx("LOOPEND", "150", 2)}};
  // Padding before the loop frames: the frame list ends at the first zero byte.
  Bytes padded = test::id3Tag(3, loopFrames("1", "2"));
  padded.insert(padded.begin() + 10, 10, 0);
  std::copy_n(test::synchsafe(uint32_t(padded.size() - 10)).begin(), 4, padded.begin() + 6);
  Bytes v22 = test::id3Tag(3, loopFrames("1", "2"));
  v22[3] = 2;
  const Case cases[] = {
      {"v2.3 start and length", test::id3Tag(3, loopFrames("1000", "44100"), 0, 20), {{1000, 45100, 0}}},
      {"v2.4 start and length", test::id3Tag(4, loopFrames("1000", "44100")), {{1000, 45100, 0}}},
      {"lower-case descriptions", test::id3Tag(3, lower), {{1000, 45100, 0}}},
      {"ligatures and long s", test::id3Tag(3, ligatures), {{10, 30, 4}}},
      {"end decides, hex and count", test::id3Tag(4, withEnd), {{10, 32, 3}}},
      {"count -1 gives no loop", test::id3Tag(3, withCount("-1")), std::nullopt},
      {"count 1.5 gives no loop", test::id3Tag(3, withCount("1.5")), std::nullopt},
      {"count 2^32 gives no loop", test::id3Tag(3, withCount("4294967296")), std::nullopt},
      {"largest count", test::id3Tag(3, withCount("4294967295")), {{1000, 1100, 4294967295}}},
      {"empty count is 0", test::id3Tag(3, withCount("")), {{1000, 1100, 0}}},
      {"start with a word", test::id3Tag(3, loopFrames("12 frames", "5")), std::nullopt},
      {"no length and no end", test::id3Tag(3, {{"TXXX", test::txxx("LOOPSTART", "5")}}), std::nullopt},
      {"1e3 and 12.0", test::id3Tag(3, loopFrames("1e3", "12.0")), {{1000, 1012, 0}}},
      {"later frame replaces", test::id3Tag(3, replaced), {{7, 9, 0}}},
      {"flagged frame ignored", test::id3Tag(3, flagged), std::nullopt},
      {"Latin-1 and UTF-16 with BOM", test::id3Tag(3, mixed), {{100, 150, 0}}},
      {"UTF-16 big-endian", test::id3Tag(4, be), {{100, 150, 0}}},
      {"v2.4 unsynchronised ignored", test::id3Tag(4, loopFrames("1000", "44100"), 0x80), std::nullopt},
      {"v2.3 extended header ignored", test::id3Tag(3, loopFrames("1000", "44100"), 0x40), std::nullopt},
      {"v2.2 ignored", v22, std::nullopt},
      {"padding ends the frames", padded, std::nullopt},
  };
  for (const Case& c : cases) {
    Meta m = mp3Info(withTag(c.tag));
    EXPECT_EQ(m.id3, int64_t(c.tag.size())) << c.name;
    EXPECT_EQ(m.rate, 44100) << c.name;
    ASSERT_EQ(m.loop.has_value(), c.loop.has_value()) << c.name;
    if (c.loop) {
      EXPECT_EQ(m.loop->start, (*c.loop)[0]) << c.name;
      EXPECT_EQ(m.loop->end, (*c.loop)[1]) << c.name;
      EXPECT_EQ(m.loop->count, (*c.loop)[2]) << c.name;
      EXPECT_EQ(m.loop->tag, "length") << c.name;
    }
  }
}

TEST(Mp3Info, Id3Refusals) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  Bytes badSize = withTag(test::id3Tag(3, loopFrames("1", "2")));
  badSize[7] = 0x80;
  Bytes longTag = test::id3Tag(3, loopFrames("1", "2"));  // the tag alone, no audio
  std::copy_n(test::synchsafe(5000).begin(), 4, longTag.begin() + 6);
  Bytes footer = test::id3Tag(4, {}, 0x10, 4);  // the footer's 10 bytes are missing
  Bytes badFrameSize = withTag(test::id3Tag(4, loopFrames("1", "2")));
  badFrameSize[10 + 4] = 0x80;
  Bytes badId = withTag(test::id3Tag(3, {{"TxXX", test::txxx("LOOPSTART", "1")}}));
  Bytes pastEnd = withTag(test::id3Tag(3, {{"TXXX", test::txxx("LOOPSTART", "1")}}));
  pastEnd[10 + 7] += 1;
  const Case cases[] = {
      {"header cut short", {'I', 'D', '3', 3, 0, 0, 0}, "破損した ID3"},
      {"tag past the end", longTag, "破損した ID3"},
      {"v2.4 footer past the end", footer, "破損した ID3"},
      {"synchsafe byte above 127", badSize, "不正な ID3 サイズ"},
      {"v2.4 frame size byte above 127", badFrameSize, "不正な ID3 サイズ"},
      {"lower-case frame id", badId, "不正な ID3 フレーム"},
      {"frame past the tag end", pastEnd, "破損した ID3 フレーム"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf([&] { mp3Info(c.bytes); }), c.message) << c.name;
  // A v2.4 tag with a footer: the audio starts 10 bytes after the tag.
  Bytes footed = cat({test::id3Tag(4, {}, 0x10, 4), Bytes(10, 0), test::mpegFrames(kHeader, 2)});
  EXPECT_EQ(mp3Info(footed).id3, 10 + 4 + 10);
}

TEST(Mp3Info, TextEncodings) {
  struct Case {
    const char* name;
    Bytes body;
    std::string expect;
  };
  const Case cases[] = {
      {"Latin-1", {0, 'A', 0xE9}, "A\xC3\xA9"},
      {"UTF-8", {3, 0xE3, 0x81, 0x82}, "\xE3\x81\x82"},
      {"UTF-16 LE with BOM", {1, 0xFF, 0xFE, 'A', 0, 0x42, 0x30}, "A\xE3\x81\x82"},
      {"UTF-16 with BE BOM", {1, 0xFE, 0xFF, 0, 'A'}, "A"},
      {"UTF-16 without BOM is big-endian", {1, 0, 'A'}, "A"},
      {"UTF-16BE", {2, 0x30, 0x42}, "\xE3\x81\x82"},
      {"UTF-16 surrogate pair", {2, 0xD8, 0x3C, 0xDF, 0xB5}, "\xF0\x9F\x8E\xB5"},
      {"UTF-16 lone surrogate",
       {2, 0xD8, 0x3C, 0, 'A'},
       "\xEF\xBF\xBD"
       "A"},
      {"UTF-16 odd byte", {2, 0, 'A', 0}, "A\xEF\xBF\xBD"},
      {"unknown encoding", {4, 'A'}, ""},
      {"empty", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(id3Text(c.body), c.expect) << c.name;
}

TEST(Mp3Info, Bitrate) {
  Meta m;
  m.rate = 44100;
  m.frames = 44100;
  m.id3 = 1000;
  EXPECT_EQ(mp3Bitrate(m, 1000 + 16000), "128 kbps");
  m.frames = 0;  // before decoding: max(1, frames)
  EXPECT_EQ(mp3Bitrate(m, 1001), "353 kbps");
}

// Files that real encoders wrote, with what other programs' files hold around the stream.
class Mp3Files : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"sox", "lame", "ffmpeg", "ffprobe"})
      if (!test::haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  // Runs an encoder whose command ends with the output file `name`; the file's bytes, empty (and
  // a failure) when it fails.
  Bytes make(const std::string& name, const std::string& command) {
    auto r = test::run(command + " " + test::quote(dir.path(name)));
    EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
    return test::readFile(dir.path(name));
  }
  // A WAV file `name` from sox's generator.
  void synth(const std::string& name, const std::string& format, const std::string& effect) {
    auto r = test::run("sox -n " + format + " " + test::quote(dir.path(name)) + " " + effect);
    EXPECT_EQ(r.status, 0) << r.output;
  }
  std::filesystem::path save(const std::string& name, const Bytes& bytes) {
    test::writeFile(dir.path(name), bytes);
    return dir.path(name);
  }
  // "codec,rate,channels" of the first audio stream, as ffprobe sees it.
  std::string probe(const std::filesystem::path& p) {
    auto r = test::run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " +
                       test::quote(p));
    return r.status == 0 ? r.output.substr(0, r.output.find('\n')) : "ffprobe failed: " + r.output;
  }
  // The frames (packets) of the stream, as ffprobe counts them.
  int64_t probeFrames(const std::filesystem::path& p) {
    auto r = test::run("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " +
                       test::quote(p));
    return r.status == 0 ? std::stoll(r.output) : -1;
  }
  // The frames ffmpeg's decoder delivers (16-bit stereo bytes counted; -1 when it fails).
  int64_t ffmpegFrames(const std::filesystem::path& p) {
    auto r = test::run("ffmpeg -v error -i " + test::quote(p) + " -ac 2 -f s16le " +
                       test::quote(p.string() + ".raw"));
    if (r.status != 0) return -1;
    return int64_t(std::filesystem::file_size(p.string() + ".raw") / 4);
  }
  // ffmpeg's decoded samples, 32-bit float little-endian, interleaved stereo.
  Bytes ffmpegFloats(const std::filesystem::path& p) {
    auto r = test::run("ffmpeg -v error -i " + test::quote(p) + " -ac 2 -f f32le " +
                       test::quote(p.string() + ".f32"));
    EXPECT_EQ(r.status, 0) << r.output;
    return r.status == 0 ? test::readFile(p.string() + ".f32") : Bytes{};
  }
  test::Scratch dir;
};

TEST_F(Mp3Files, LayerTwoFromFfmpegIsRefused) {
  const std::string missing = "MP3 Layer III ヘッダーが見つかりません";
  Bytes mp2 =
      make("in.mp2",
           "ffmpeg -v error -f lavfi -i sine=f=440:d=1:sample_rate=44100 -ac 2 -c:a mp2 -b:a 192k -f mp2");
  ASSERT_GT(mp2.size(), 2000u);
  ASSERT_EQ(probe(dir.path("in.mp2")), "mp2,44100,2");
  EXPECT_EQ(errorOf([&] { mp3Info(mp2); }), missing);
  // Bytes in the audio that look like a Layer III header (here in the first frame, where the
  // audio of real files sometimes holds them) do not make it an MP3, with or without a tag.
  size_t first = test::mpegFrameLength(mp2, 0);
  ASSERT_GT(first, 100u);
  Bytes lookalike = mp2;
  std::copy(kHeader.begin(), kHeader.end(), lookalike.begin() + ptrdiff_t(first - 8));
  EXPECT_EQ(probe(save("lookalike.mp2", lookalike)), "mp2,44100,2");
  EXPECT_EQ(errorOf([&] { mp3Info(lookalike); }), missing);
  Bytes tagged = cat({test::id3Tag(3, loopFrames("1", "2")), lookalike});
  EXPECT_EQ(probe(save("tagged.mp2", tagged)), "mp2,44100,2");
  EXPECT_EQ(errorOf([&] { mp3Info(tagged); }), missing);
  EXPECT_EQ(errorOf([&] { decodeAll(tagged); }), missing);
}

// Junk around the stream, and a VBRI information frame in front of it: the rate, channels and
// length are the stream's own, as ffmpeg decodes the file without the junk.
TEST_F(Mp3Files, JunkAroundTheStreamAndVbri) {
  synth("src.wav", "-r 44100 -c 2 -b 16", "synth 1 sine 440");
  synth("other.wav", "-r 11025 -c 1 -b 16", "synth 0.3 sine 300");
  Bytes cbr = make("cbr.mp3", "lame --quiet -t -b 128 " + test::quote(dir.path("src.wav")));  // no Info frame
  Bytes gapless = make("gapless.mp3", "lame --quiet -b 128 " + test::quote(dir.path("src.wav")));
  Bytes other = make("other.mp3", "lame --quiet -t " + test::quote(dir.path("other.wav")));  // MPEG-2.5
  Bytes mp2 =
      make("in.mp2", "ffmpeg -v error -f lavfi -i sine=f=440:d=0.2:sample_rate=44100 -ac 2 -c:a mp2 -f mp2");
  ASSERT_EQ(probe(dir.path("other.mp3")), "mp3,11025,1");
  ASSERT_EQ(probe(dir.path("cbr.mp3")), "mp3,44100,2");
  Bytes otherFrame = test::mpegFramesAt(other, 0, 1), otherPair = test::mpegFramesAt(other, 0, 2);
  Bytes layer2Frame = test::mpegFramesAt(mp2, 0, 1);
  const Bytes tag = test::id3Tag(3, loopFrames("1", "2"));
  const int64_t cbrPackets = probeFrames(dir.path("cbr.mp3"));
  const size_t vbriLength = test::mpegFrameLength(cbr, 0);
  Bytes vbri = cat(
      {test::vbriFrame(View(cbr).first(4), uint32_t(cbrPackets), uint32_t(cbr.size() + vbriLength)), cbr});
  const int64_t cbrFrames = ffmpegFrames(dir.path("cbr.mp3"));
  const int64_t gaplessFrames = ffmpegFrames(dir.path("gapless.mp3"));
  ASSERT_EQ(cbrFrames, cbrPackets * 1152);  // lame -t: every frame is audio
  ASSERT_EQ(gaplessFrames, 44100);          // ffmpeg trims what the LAME tag records
  // ffmpeg knows VBRI: the fixture is a real VBRI file, played without its information frame.
  ASSERT_EQ(ffmpegFrames(save("vbri.mp3", vbri)), cbrFrames);
  struct Case {
    const char* name;
    Bytes bytes;
    size_t start, audio, end;  // where the stream and its audio start, where it ends
    int64_t frames;
    const Bytes* stream;  // the encoder's file, whose audio this is
  };
  const size_t pair = otherPair.size(), n = cbr.size(), g = gapless.size(), t = tag.size();
  const Case cases[] = {
      {"a frame of 11025 Hz after the stream", cat({cbr, otherFrame}), 0, 0, n, cbrFrames, &cbr},
      {"a Layer II frame after the stream", cat({cbr, layer2Frame}), 0, 0, n, cbrFrames, &cbr},
      {"two frames of 11025 Hz before the stream", cat({otherPair, cbr}), pair, pair, pair + n, cbrFrames,
       &cbr},
      {"a tag, two frames of 11025 Hz, the stream", cat({tag, otherPair, cbr}), t + pair, t + pair,
       t + pair + n, cbrFrames, &cbr},
      {"a gapless stream, a frame of 11025 Hz after it", cat({gapless, otherFrame}), 0, 0, g, gaplessFrames,
       &gapless},
      {"a gapless stream, a Layer II frame after it", cat({gapless, layer2Frame}), 0, 0, g, gaplessFrames,
       &gapless},
      {"a VBRI frame before the stream", vbri, 0, vbriLength, vbriLength + n, cbrFrames, &cbr},
      {"the stream alone", cbr, 0, 0, n, cbrFrames, &cbr},
      {"the gapless stream alone", gapless, 0, 0, g, gaplessFrames, &gapless},
  };
  // The core's decoder (libmpg123) gives ffmpeg's samples, to the rounding of two float decoders.
  for (const char* name : {"cbr.mp3", "gapless.mp3"}) {
    Bytes raw = ffmpegFloats(dir.path(name));
    const DecodedAudio d = decodeAll(test::readFile(dir.path(name)));
    ASSERT_EQ(d.channels.size(), 2u);
    ASSERT_EQ(raw.size(), d.channels[0].size() * 2 * 4) << name;
    float most = 0;
    for (size_t i = 0; i < d.channels[0].size(); ++i)
      for (size_t ch = 0; ch < 2; ++ch) {
        float v;
        std::memcpy(&v, raw.data() + (i * 2 + ch) * 4, 4);
        most = std::max(most, std::abs(v - d.channels[ch][i]));
      }
    EXPECT_LT(most, 1e-4f) << name;
  }
  for (const Case& c : cases) {
    std::string error = errorOf([&] {
      Meta m = mp3Info(c.bytes);
      EXPECT_EQ(m.rate, 44100) << c.name;
      EXPECT_EQ(m.channels, 2) << c.name;
      Mp3Stream stream = mp3Stream(c.bytes);
      EXPECT_EQ(stream.start, c.start) << c.name;
      EXPECT_EQ(stream.audio, c.audio) << c.name;
      EXPECT_EQ(stream.end, c.end) << c.name;
    });
    EXPECT_EQ(error, "") << c.name;
    error = errorOf([&] {
      const DecodedAudio d = decodeAll(c.bytes);
      EXPECT_EQ(d.info.rate, 44100) << c.name;
      EXPECT_EQ(d.info.channels, 2) << c.name;
      EXPECT_EQ(d.status.framesRead, c.frames) << c.name;
      // The samples are the stream's own, from its first frame of audio.
      ASSERT_EQ(d.channels.size(), 2u) << c.name;
      EXPECT_EQ(int64_t(d.channels[1].size()), c.frames) << c.name;
      EXPECT_TRUE(d.channels == decodeAll(*c.stream).channels) << c.name;
    });
    EXPECT_EQ(error, "") << c.name;
  }
}

}  // namespace

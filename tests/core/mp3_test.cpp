// MP3 information without decoding: the ID3v2 tag with its loop frames, and the first
// Layer III frame header for rate and channels.
#include "core/formats/mp3.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "support/error_of.h"
#include "support/mp3_builder.h"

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
    int64_t rate, channels;
  };
  const Case cases[] = {
      {"MPEG-1 44100 joint stereo", kHeader, 44100, 2},
      {"MPEG-1 48000 mono", test::mpegHeader(3, 1, 9, 1, 3), 48000, 1},
      {"MPEG-1 32000 dual channel", test::mpegHeader(3, 1, 1, 2, 2), 32000, 2},
      {"MPEG-2 22050", test::mpegHeader(2, 1, 8, 0, 0), 22050, 2},
      {"MPEG-2 24000", test::mpegHeader(2, 1, 8, 1, 3), 24000, 1},
      {"MPEG-2.5 11025", test::mpegHeader(0, 1, 8, 0, 0), 11025, 2},
      {"MPEG-2.5 8000", test::mpegHeader(0, 1, 14, 2, 3), 8000, 1},
  };
  for (const Case& c : cases) {
    Meta m = mp3Info(test::mpegFrames(c.header, 2));
    EXPECT_EQ(m.kind, "MP3") << c.name;
    EXPECT_EQ(m.rate, c.rate) << c.name;
    EXPECT_EQ(m.channels, c.channels) << c.name;
    EXPECT_EQ(m.frames, 0) << c.name;
    EXPECT_EQ(m.bitrate, "—") << c.name;
    EXPECT_EQ(m.id3, 0) << c.name;
    EXPECT_FALSE(m.loop) << c.name;
  }
  // Junk before the first header is skipped; invalid headers on the way are passed over.
  Bytes skipped = cat({Bytes{0, 1, 2}, test::mpegHeader(1, 1, 9, 0, 0), test::mpegHeader(3, 2, 9, 0, 0),
                       test::mpegHeader(3, 1, 15, 0, 0), test::mpegHeader(3, 1, 9, 3, 0),
                       test::mpegHeader(3, 1, 0, 0, 0), test::mpegHeader(2, 1, 9, 1, 3)});
  Meta s = mp3Info(skipped);
  EXPECT_EQ(s.rate, 24000);
  EXPECT_EQ(s.channels, 1);
}

TEST(Mp3Info, HeaderSearchWindow) {
  const std::string missing = "MP3 Layer III ヘッダーが見つかりません";
  Bytes layer2 = test::mpegFrames(test::mpegHeader(3, 2, 9, 0, 0), 4);
  EXPECT_EQ(errorOf([&] { mp3Info(layer2); }), missing);
  EXPECT_EQ(errorOf([&] { mp3Info(enc("just some text, not audio\n")); }), missing);
  EXPECT_EQ(errorOf([&] { mp3Info(Bytes{}); }), missing);
  // The header may start at the last position of the 65536-byte window, not after it.
  Bytes last(65532, 0);
  append(last, kHeader);
  EXPECT_EQ(mp3Info(last).rate, 44100);
  Bytes beyond(65533, 0);
  append(beyond, kHeader);
  EXPECT_EQ(errorOf([&] { mp3Info(beyond); }), missing);
  // The window counts from the end of the tag.
  Bytes tag = test::id3Tag(3, {}, 0, 100);
  Bytes afterTag = cat({tag, Bytes(65532, 0), kHeader});
  EXPECT_EQ(mp3Info(afterTag).id3, int64_t(tag.size()));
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
  Bytes footed = cat({test::id3Tag(4, {}, 0x10, 4), Bytes(10, 0), kHeader});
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

}  // namespace

// Dispatch between the containers: readers chosen by signature, writers by kind, the re-read
// of written bytes and the extension of saved copies.
#include "core/dispatch.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "support/aiff_builder.h"
#include "support/error_of.h"
#include "support/flac_builder.h"
#include "support/mp3_builder.h"
#include "support/ogg_builder.h"
#include "support/riff_builder.h"

namespace {

using namespace sorvinta;
using test::errorOf;

// Only the two ends are set; the other fields of Loop keep their defaults.
Loop loopOf(int64_t start, int64_t end) {
  Loop l;
  l.start = start;
  l.end = end;
  return l;
}

struct Sample {
  const char* kind;
  Bytes bytes;
};

// The order is part of the contract: RefusalsComeFromTheRightReader takes the MP3 by index 4, so
// new kinds go after it.
std::vector<Sample> samples() {
  return {
      {"WAV", test::simpleWav(5000)},
      {"OGG", test::vorbisStream({"TITLE=x"}).build()},
      {"AIFF", test::simpleAiff(5000)},
      {"FLAC", test::simpleFlac(5000, nullptr).build()},
      {"MP3", cat({test::id3Tag(3, {}), test::mpegFrames(test::mpegHeader(3, 1, 9, 0, 1), 2)})},
  };
}

// Each writable kind goes through save, re-read and removal. MP3 stops after the signature check
// because saveBytes refuses that kind. Removal starts from the saved bytes, not the source, so
// there is a loop to lose.
TEST(Dispatch, ReaderBySignatureAndRoundTripOfTheLoop) {
  for (const Sample& s : samples()) {
    Meta m = audioMeta(s.bytes);
    EXPECT_EQ(m.kind, s.kind);
    if (m.kind == "MP3") continue;
    Bytes saved = saveBytes(m.kind, s.bytes, loopOf(100, 2000));
    Meta back = savedMeta(saved, m.kind);
    EXPECT_EQ(back.kind, s.kind);
    ASSERT_TRUE(back.loop) << s.kind;
    EXPECT_EQ(back.loop->start, 100) << s.kind;
    EXPECT_EQ(back.loop->end, 2000) << s.kind;
    EXPECT_EQ(audioMeta(saved).kind, s.kind);
    Bytes removed = saveBytes(m.kind, saved, std::nullopt);
    EXPECT_FALSE(savedMeta(removed, m.kind).loop) << s.kind;
  }
}

// The message tells which reader answered, so a wrong choice by signature shows as a wrong text.
// "RIF" is one byte short of a four-byte signature, and the ID3 case has a tag of size 0 with text
// straight after it.
TEST(Dispatch, RefusalsComeFromTheRightReader) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  const Case cases[] = {
      {"RIFF that is not a WAV", enc("RIFFsizeAVI "), "通常の RIFF/WAVE のみ対応"},
      {"FORM that is not an AIFF", enc("FORMsize8SVX"), "不正な AIFF"},
      {"text file", enc("hello, world\n"), "音声ファイルではありません"},
      {"empty file", {}, "空のファイルです"},
      {"three bytes", enc("RIF"), "音声ファイルではありません"},
      {"an ID3 tag and no audio", cat({enc("ID3"), Bytes{3, 0, 0, 0, 0, 0, 0}, enc("hello, world\n")}),
       "MP3 Layer III ヘッダーが見つかりません"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf([&] { audioMeta(c.bytes); }), c.message) << c.name;

  Bytes mp3 = samples()[4].bytes;
  EXPECT_EQ(errorOf([&] { saveBytes("MP3", mp3, loopOf(0, 1)); }),
            "MP3は読み込みのみ対応しています。別形式にする場合は「ファイル形式変換」を使ってください。");
  // Ends are exclusive: a file of 10 frames takes an end of 10 at most, so 11 is the first one
  // refused.
  EXPECT_EQ(errorOf([&] { saveBytes("WAV", test::simpleWav(10), loopOf(0, 11)); }), "不正な WAV ループ");
}

// The smpl chunk stores the last frame of a loop, Loop the one after it: 50-59 in the file reads
// as end 60.
TEST(Dispatch, WavKeepsEveryLoopWhenOnlyTheFirstIsEdited) {
  std::vector<test::SmplLoop> three = {{1, 0, 10, 19, 0, 0}, {2, 0, 30, 39, 0, 2}, {3, 0, 50, 59, 0, 0}};
  Bytes in = test::simpleWav(100, 2, 16, 44100, &three);
  Meta m = savedMeta(saveBytes("WAV", in, loopOf(5, 25)), "WAV");
  ASSERT_EQ(m.loops.size(), 3u);
  EXPECT_EQ(m.loops[0].start, 5);
  EXPECT_EQ(m.loops[0].cue, 1u);
  EXPECT_EQ(m.loops[1].count, 2);
  EXPECT_EQ(m.loops[2].end, 60);
  // The multi-loop list and its index pass through to the WAV writer.
  std::vector<Loop> list = m.loops;
  // Index 2 puts 70-80 in place of the third loop. The first starts at 5 because it comes from the
  // list; the bytes of `in` still have 10 there.
  Meta e = savedMeta(saveBytes("WAV", in, loopOf(70, 80), &list, 2), "WAV");
  EXPECT_EQ(e.loops[2].start, 70);
  EXPECT_EQ(e.loops[0].start, 5);
}

// Saving without a loop still adds a comment block with no fields, which is why the file grows.
TEST(Dispatch, FlacWithoutCommentGetsAnEmptyOne) {
  Bytes in = test::simpleFlac(5000, nullptr).build();
  Bytes out = saveBytes("FLAC", in, std::nullopt);
  Meta m = savedMeta(out, "FLAC");
  EXPECT_FALSE(m.loop);
  EXPECT_GT(out.size(), in.size());
}

// For AIFF the container decides and the old name is ignored, so x.aiff holding AIFC becomes
// .aifc. Only OGG looks at the name: .oga is kept in either case and written in lower case, while
// a bare "oga" without a dot gets .ogg.
TEST(Dispatch, Extensions) {
  struct Case {
    const char* kind;
    const char* container;
    const char* name;
    const char* expect;
  };
  const Case cases[] = {
      {"WAV", "", "a.WAV", ".wav"},
      {"OGG", "", "song.OGA", ".oga"},
      {"OGG", "", "song.oga", ".oga"},
      {"OGG", "", "song.ogg", ".ogg"},
      {"OGG", "", "oga", ".ogg"},
      {"AIFF", "AIFF", "x.aif", ".aiff"},
      {"AIFF", "AIFC", "x.aiff", ".aifc"},
      {"FLAC", "", "x.fla", ".flac"},
      {"MP3", "", "x", ".mp3"},
  };
  for (const Case& c : cases) {
    Meta m;
    m.kind = c.kind;
    m.container = c.container;
    EXPECT_EQ(extension(m, c.name), c.expect) << c.kind << ' ' << c.name;
  }
}

}  // namespace

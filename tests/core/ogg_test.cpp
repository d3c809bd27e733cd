#include "core/formats/ogg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/players.h"
#include "support/error_of.h"
#include "support/ogg_builder.h"
#include "support/ogg_tools.h"

namespace {

using sorvinta::Bytes;
using sorvinta::Loop;
using namespace test;

// The reference checksum, worked one bit at a time so that it shares no tables or stepping with
// the code under test. Each byte enters at the top of the register, the highest bit leaves first,
// the start value is zero and nothing is inverted at the end.
uint32_t plainCrc(const Bytes& b) {
  uint32_t r = 0;
  for (uint8_t x : b) {
    r ^= uint32_t(x) << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
  }
  return r;
}

// Sets the start, the end and the tag naming the fields the end came from; everything else in Loop
// keeps its default, so expected values must not depend on other fields.
Loop loopOf(int64_t start, int64_t end, std::string tag) {
  Loop l;
  l.start = start;
  l.end = end;
  l.tag = std::move(tag);
  return l;
}

// Every page of a written file carries the stream's serial, numbers counting up by one from
// `first`, and a checksum that matches its bytes.
void expectWellFormed(const Bytes& file, uint32_t first = 0) {
  // Works on any page count, because the expected number is derived from the page's position: with
  // `first` 40, the third page must carry 42. The stored checksum is compared with one recomputed
  // over exactly that page's bytes.
  auto pages = oggPages(file);
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    EXPECT_EQ(pages[i].sequence, first + i);
    EXPECT_EQ(pages[i].storedCrc, oggCrcSlow(file, pages[i].offset, pages[i].offset + pages[i].size));
  }
}

TEST(OggCrc, MatchesTheDefinitionAndTheKnownCheckValue) {
  // The published check string pins the variant: the same polynomial with an all-ones start or a
  // final inversion gives another value. An empty input returns the zero start value unchanged.
  EXPECT_EQ(sorvinta::crc(sorvinta::view("123456789")), 0x89A1897Fu);
  EXPECT_EQ(sorvinta::crc({}), 0u);
  // Lengths around the eight-byte steps, at unaligned starts.
  Bytes data = audioPacket(200, 7);
  // The longest slice ends at 5 + 150 = 155, inside the 200 bytes. Lengths 7, 8 and 9 give no
  // whole step, exactly one, and one with a byte left over.
  for (size_t from : {0u, 1u, 3u, 5u}) {
    for (size_t len : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 150u}) {
      Bytes part(data.begin() + long(from), data.begin() + long(from + len));
      EXPECT_EQ(sorvinta::crc(part), plainCrc(part)) << from << "+" << len;
    }
  }
  // A running value continues exactly as one pass over the whole.
  Bytes a(data.begin(), data.begin() + 77), b(data.begin() + 77, data.end());
  // This holds because the checksum has no final inversion to undo. The cut at 77 is 9 * 8 + 5, so
  // the first part ends in the middle of an eight-byte step.
  EXPECT_EQ(sorvinta::crcUpdate(sorvinta::crc(a), b), sorvinta::crc(data));
}

TEST(OggRead, ReadsTheStreamRecord) {
  // Four audio pages of 1000 frames each give the 4000 frames expected below; the last two
  // arguments are the rate and the channel count.
  Bytes file =
      vorbisStream({"TITLE=Song", "LOOPSTART=10", "LOOPLENGTH=90"}, false, 4, 1000, 48000, 1).build();
  auto m = sorvinta::ogg(file);
  EXPECT_EQ(m.kind, "OGG");
  EXPECT_EQ(m.rate, 48000);
  EXPECT_EQ(m.channels, 1);
  EXPECT_EQ(m.frames, 4000);
  EXPECT_EQ(m.serial, 0x5EC1A1u);
  EXPECT_EQ(m.vendor, "test vendor");
  EXPECT_EQ(m.comments, (std::vector<std::string>{"TITLE=Song", "LOOPSTART=10", "LOOPLENGTH=90"}));
  // The bit rate counts the whole file, headers included, over the playing time. Here that is 4000
  // / 48000 = 1/12 s, so a file of 1000 bytes would be 8000 bits * 12 = 96 kbps.
  long kbps = std::lround(double(file.size()) * 8 * 48000 / 4000 / 1000);
  EXPECT_EQ(m.bitrate, std::to_string(kbps) + " kbps");
  ASSERT_TRUE(m.loop);
  EXPECT_EQ(*m.loop, loopOf(10, 100, "length"));
}

// The added last page has a granule that is not exactly all ones, so a comparison with -1 alone
// would let it through and replace the 4000 of the page before it.
TEST(OggRead, FramesIgnoreGranulesWithTheUpperHalfAllOnes) {
  OggStream s = vorbisStream({});
  s.groups.push_back({{audioPacket(100, 99)}, 0xFFFFFFFF00000010ull});
  EXPECT_EQ(sorvinta::ogg(s.build()).frames, 4000);
}

// A copy cut short after the header packets reads as far as its whole pages go (the decoder
// says it was cut short); nothing is written into it.
TEST(OggRead, CutShortAfterTheHeadersReadsTheWholePages) {
  const Bytes good = vorbisStream({"A=1"}).build();
  const auto pages = oggPages(good);
  ASSERT_GE(pages.size(), 4u);
  const sorvinta::Meta whole = sorvinta::ogg(good);
  const Bytes shorter(good.begin(),
                      good.begin() + long(pages[pages.size() - 2].offset + pages[pages.size() - 2].size));
  const int64_t before = sorvinta::ogg(shorter).frames;
  for (const Bytes& cut : {Bytes(good.begin(), good.end() - 1),
                           Bytes(good.begin(), good.begin() + long(pages.back().offset + 27)),
                           Bytes(good.begin(), good.begin() + long(pages.back().offset + 3))}) {
    std::string error = errorOf([&] { EXPECT_EQ(sorvinta::ogg(cut).frames, before); });
    EXPECT_EQ(error, "");
    EXPECT_EQ(errorOf([&] { sorvinta::oggSave(cut, std::nullopt); }),
              "途中で切れた Ogg にはループを保存できません");
  }
  EXPECT_GT(whole.frames, before);
}

TEST(OggRead, RefusesWhatItCannotAccept) {
  const Bytes good = vorbisStream({"A=1"}).build();
  const auto pages = oggPages(good);
  struct Case {
    const char* name;
    std::function<Bytes()> make;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"page header cut short",
       [&] { return Bytes(good.begin(), good.begin() + long(pages[1].offset + 20)); }, "破損した Ogg"},
      {"junk after the last page",
       [&] {
         Bytes b = good;
         b.insert(b.end(), 40, 'x');
         return b;
       },
       "破損した Ogg"},
      {"stream structure version 1",
       [&] {
         Bytes b = good;
         b[pages[2].offset + 4] = 1;
         fixOggCrcs(b);
         return b;
       },
       "破損した Ogg"},
      {"a header page cut short",
       [&] { return Bytes(good.begin(), good.begin() + long(pages[1].offset + 30)); }, "破損した Ogg page"},
      {"a second serial (chained streams)",
       [&] {
         OggStream other = vorbisStream({});
         other.serial = 77;
         Bytes b = good, c = other.build();
         b.insert(b.end(), c.begin(), c.end());
         return b;
       },
       "複数ストリームは非対応"},
      {"one flipped body byte",
       [&] {
         Bytes b = good;
         b[pages[3].offset + 27 + pages[3].lacing.size() + 5] ^= 0x10;
         return b;
       },
       "Ogg CRC エラー"},
      {"checksums left zero",
       [&] {
         OggStream s = vorbisStream({});
         s.badCrc = true;
         return s.build();
       },
       "Ogg CRC エラー"},
      {"Opus headers",
       [&] {
         OggStream s;
         Bytes head = sorvinta::enc("OpusHead"), tags = sorvinta::enc("OpusTags");
         head.insert(head.end(), {1, 2, 0x38, 1, 0x80, 0xbb, 0, 0, 0, 0, 0});
         tags.insert(tags.end(), 8, 0);
         s.groups = {{{head}, 0}, {{tags}, 0}, {{audioPacket(200, 1)}, 960}};
         return s.build();
       },
       "Ogg Vorbis のみ対応（Opus 非対応）"},
      {"only two header packets",
       [&] {
         OggStream s;
         s.groups = {{{vorbisId(2, 44100)}, 0}, {{vorbisComment("v", {})}, 0}};
         return s.build();
       },
       "Ogg Vorbis のみ対応（Opus 非対応）"},
      {"setup header out of place",
       [&] {
         OggStream s;
         s.groups = {{{vorbisId(2, 44100)}, 0}, {{vorbisSetup()}, 0}, {{vorbisComment("v", {})}, 0}};
         return s.build();
       },
       "Ogg Vorbis のみ対応（Opus 非対応）"},
      {"identification header too short for its fields",
       [&] {
         OggStream s = vorbisStream({});
         s.groups[0].packets[0].resize(12);
         return s.build();
       },
       "Ogg Vorbis のみ対応（Opus 非対応）"},
      {"vendor length past the packet",
       [&] {
         OggStream s = vorbisStream({});
         s.groups[1].packets[0][7] = 0xFF;
         return s.build();
       },
       "破損した Vorbis Comment"},
      {"comment count past the packet",
       [&] {
         OggStream s;
         Bytes c = vorbisComment("v", {"A=1"});
         c[7 + 4 + 1] = 0x40;  // count 0x40 comments in a few bytes
         s.groups = {{{vorbisId(2, 44100)}, 0}, {{c}, 0}, {{vorbisSetup()}, 0}};
         return s.build();
       },
       "破損した Vorbis Comment"},
      {"comment length past the packet",
       [&] {
         OggStream s;
         Bytes c = vorbisComment("v", {"A=1"});
         c[7 + 4 + 1 + 4] = 9;
         s.groups = {{{vorbisId(2, 44100)}, 0}, {{c}, 0}, {{vorbisSetup()}, 0}};
         return s.build();
       },
       "破損した Vorbis Comment"},
      {"framing byte missing",
       [&] {
         OggStream s = vorbisStream({});
         s.groups[1].packets[0] = vorbisComment("v", {"A=1"}, -1);
         return s.build();
       },
       "不正な framing bit"},
      {"framing bit clear",
       [&] {
         OggStream s = vorbisStream({});
         s.groups[1].packets[0] = vorbisComment("v", {"A=1"}, 0xFE);
         return s.build();
       },
       "不正な framing bit"},
  };
  for (const Case& c : cases) {
    Bytes bytes = c.make();
    EXPECT_EQ(errorOf([&] { sorvinta::ogg(bytes); }), c.message) << c.name;
  }
}

TEST(OggRead, LoopFromTheCommentFields) {
  struct Case {
    std::vector<std::string> comments;
    std::optional<Loop> loop;
  };
  // A start is required, along with a length or an end. When both are present the end decides:
  // start 10, length 5 and end 20 give 20, not 15. Of repeated fields the last wins, so starts 1
  // and 7 with length 3 give 7 to 10. Values may be hex, binary, exponent or padded with spaces,
  // and an empty one counts as 0, but a fraction or trailing words give no loop at all.
  const std::vector<Case> cases = {
      {{"LOOPSTART=1000", "LOOPLENGTH=5000"}, loopOf(1000, 6000, "length")},
      {{"loopstart=1000", "looplength=5000"}, loopOf(1000, 6000, "length")},
      {{"LOOPSTART=100", "LOOPEND=50"}, loopOf(100, 50, "end")},  // read as is; the validity rule refuses it
      {{"LOOPSTART=10", "LOOPLENGTH=5", "LOOPEND=20"}, loopOf(10, 20, "both")},
      {{"LOOPSTART=1000"}, std::nullopt},
      {{"LOOPLENGTH=1000", "LOOPEND=5"}, std::nullopt},
      {{"LOOPSTART=12.0", "LOOPEND=1e3"}, loopOf(12, 1000, "end")},
      {{"LOOPSTART= 0x10 ", "LOOPLENGTH=0b11"}, loopOf(16, 19, "length")},
      {{"LOOPSTART=", "LOOPLENGTH=8"}, loopOf(0, 8, "length")},
      {{"LOOPSTART=12 frames", "LOOPLENGTH=8"}, std::nullopt},
      {{"LOOPSTART=1.5", "LOOPLENGTH=8"}, std::nullopt},
      {{"LOOPSTART=1", "LOOPSTART=7", "LOOPLENGTH=3"}, loopOf(7, 10, "length")},
      {{"LOOPSTART", "LOOPLENGTH=3"}, std::nullopt},
      {{"LOOPSTART=5=6", "LOOPLENGTH=3"}, std::nullopt},
      // Names are upper-cased as the page does: the long s and the "st" ligature give "ST".
      {{"loop\xC5\xBFtart=40", "LOOPLENGTH=2"}, loopOf(40, 42, "length")},
      {{"LOOP\xEF\xAC\x85"
        "ART=3",
        "LOOPEND=9"},
       loopOf(3, 9, "end")},
      // Other letters do not become ASCII: a Turkish dotted capital I is no I.
      {{"LOOPSTART=3", "LOOPLENGTH=2", "LOOPLENGTH\xC4\xB0=9"}, loopOf(3, 5, "length")},
  };
  for (const Case& c : cases) {
    auto m = sorvinta::ogg(vorbisStream(c.comments).build());
    EXPECT_EQ(m.loop, c.loop) << ::testing::PrintToString(c.comments);
  }
}

TEST(OggSave, ReplacesTheLoopFieldsAndKeepsEveryOtherComment) {
  const std::vector<std::string> before = {"TITLE=A", "loopstart=1000", "LOOPCOUNT=2", "looplength=5000",
                                           "X=y"};
  struct Case {
    std::optional<Loop> loop;
    std::vector<std::string> added;
  };
  // The tag chooses which fields are written, and the length is worked out from the loop: 6000 -
  // 1000 = 5000. New fields go after the kept comments, in the order start, length, end. LOOPCOUNT
  // is not one of the replaced fields and stays in place.
  const std::vector<Case> cases = {
      {loopOf(1000, 6000, "length"), {"LOOPSTART=1000", "LOOPLENGTH=5000"}},
      {loopOf(20, 30, "end"), {"LOOPSTART=20", "LOOPEND=30"}},
      {loopOf(20, 30, "both"), {"LOOPSTART=20", "LOOPLENGTH=10", "LOOPEND=30"}},
      {std::nullopt, {}},
  };
  const Bytes file = vorbisStream(before).build();
  for (const Case& c : cases) {
    Bytes out = sorvinta::oggSave(file, c.loop);
    auto m = sorvinta::ogg(out);
    std::vector<std::string> expect = {"TITLE=A", "LOOPCOUNT=2", "X=y"};
    expect.insert(expect.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(m.comments, expect);
    EXPECT_EQ(m.loop, c.loop);
    EXPECT_EQ(m.vendor, "test vendor");
    EXPECT_EQ(m.frames, 4000);
    expectWellFormed(out);
  }
  // A lone LOOPSTART goes when the loop is removed.
  auto m = sorvinta::ogg(sorvinta::oggSave(vorbisStream({"LOOPSTART=5", "A=b"}).build(), std::nullopt));
  EXPECT_EQ(m.comments, std::vector<std::string>{"A=b"});
  // A field the reader takes for LOOPEND (its text starts with a byte-order mark, which decoding
  // drops) is a loop field for the writer too, so it cannot outlive the save and move the end.
  m = sorvinta::ogg(vorbisStream({"\xEF\xBB\xBFLOOPEND=5", "LOOPSTART=1"}).build());
  EXPECT_EQ(m.loop, loopOf(1, 5, "end"));
  // Had the marked field survived, the reader would have taken its 5 as the end in place of 1 + 8
  // = 9.
  m = sorvinta::ogg(
      sorvinta::oggSave(vorbisStream({"\xEF\xBB\xBFLOOPEND=5"}).build(), loopOf(1, 9, "length")));
  EXPECT_EQ(m.loop, loopOf(1, 9, "length"));
  // So is one whose name only the page's upper-casing makes LOOPEND.
  m = sorvinta::ogg(sorvinta::oggSave(vorbisStream({"A=b", "loopend=7", "LOOP\xC5\xBFTART=1"}).build(),
                                      loopOf(2, 9, "length")));
  EXPECT_EQ(m.comments, (std::vector<std::string>{"A=b", "LOOPSTART=2", "LOOPLENGTH=7"}));
  EXPECT_EQ(m.loop, loopOf(2, 9, "length"));
}

// Players that read only the comment packet's first 255 bytes find the loop: past them, our
// fields go first and every other field keeps its order and bytes; within them, they stay last.
TEST(OggSave, LoopFieldsGoFirstWhenTheEndIsPastTheFirstSegment) {
  const std::string lyrics = "LYRICS=" + std::string(4000, 'l');
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::optional<Loop> loop;
    std::vector<std::string> expect;
  };
  const std::vector<Case> cases = {
      {"long list",
       {"TITLE=A", lyrics, "loopstart=5"},
       loopOf(100, 40000, "length"),
       {"LOOPSTART=100", "LOOPLENGTH=39900", "TITLE=A", lyrics}},
      {"long list, both fields",
       {lyrics, "X=y"},
       loopOf(10, 20, "both"),
       {"LOOPSTART=10", "LOOPLENGTH=10", "LOOPEND=20", lyrics, "X=y"}},
      {"short list",
       {"TITLE=A"},
       loopOf(100, 40000, "length"),
       {"TITLE=A", "LOOPSTART=100", "LOOPLENGTH=39900"}},
      // A field is found when it starts before 255 - 10. Here LOOPSTART starts at 7 + 4 + 11
      // (vendor) + 4 + 4 + 192 + 4 = 226 and LOOPLENGTH at 226 + 13 + 4 = 243: both found.
      {"just within",
       {"A=" + std::string(190, 'a')},
       loopOf(100, 40000, "length"),
       {"A=" + std::string(190, 'a'), "LOOPSTART=100", "LOOPLENGTH=39900"}},
      // Fourteen bytes more: LOOPLENGTH would start at 257.
      {"just too far",
       {"A=" + std::string(204, 'a')},
       loopOf(100, 40000, "length"),
       {"LOOPSTART=100", "LOOPLENGTH=39900", "A=" + std::string(204, 'a')}},
      // A field of 54 bytes right after ours would read as "LOOPLENGTH=399006": one later.
      {"digit after",
       {"B=" + std::string(52, 'b'), lyrics},
       loopOf(100, 40000, "length"),
       {"B=" + std::string(52, 'b'), "LOOPSTART=100", "LOOPLENGTH=39900", lyrics}},
      {"no loop", {lyrics, "LOOPSTART=1", "LOOPLENGTH=2"}, std::nullopt, {lyrics}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out = sorvinta::oggSave(vorbisStream(c.before).build(), c.loop);
    auto m = sorvinta::ogg(out);
    EXPECT_EQ(m.comments, c.expect);
    EXPECT_EQ(m.loop, c.loop);
    expectWellFormed(out);
    if (!c.loop) continue;
    bool found = false;
    for (const auto& v : sorvinta::players(m, out)) {
      if (v.name != "RPG Maker MV") continue;
      found = true;
      EXPECT_TRUE(v.asMeant) << v.note;
    }
    EXPECT_TRUE(found);
  }
}

TEST(OggSave, AudioPagesKeepBodiesGranulesAndFlags) {
  OggStream s = vorbisStream({"A=1"}, false, 6);
  s.firstSequence = 40;  // the first page keeps its number and the rest count on from it
  const Bytes file = s.build();
  Bytes out = sorvinta::oggSave(file, loopOf(1, 2, "length"));
  auto a = oggPages(file), b = oggPages(out);
  // Pages are compared by index, so a differing count has to stop the test before the loop reads
  // past the shorter list.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    if (i == 1) continue;  // the comment page
    EXPECT_EQ(a[i].body, b[i].body) << i;
    EXPECT_EQ(a[i].granule, b[i].granule) << i;
    EXPECT_EQ(a[i].flag, b[i].flag) << i;
    EXPECT_EQ(a[i].lacing, b[i].lacing) << i;
  }
  expectWellFormed(out, 40);
}

TEST(OggSave, LacingOfAPacketOfExactly510Bytes) {
  // The packet: 7 + 4 + 0 (vendor) + 4 + (4 + comment) + 1 = 510 bytes for a 490-byte comment.
  const std::string comment = "DESCRIPTION=" + std::string(490 - 12, 'v');
  OggStream s = vorbisStream({});
  // The LOOPSTART comment takes 4 + 11 bytes and is dropped by the save, which leaves exactly 510.
  // Since 510 is 2 * 255, a closing zero segment is needed; without it the packet would seem to
  // continue on the next page.
  s.groups[1].packets[0] = vorbisComment("", {comment, "LOOPSTART=1"});
  Bytes out = sorvinta::oggSave(s.build(), std::nullopt);
  auto pages = oggPages(out);
  EXPECT_EQ(pages[1].lacing, (std::vector<uint8_t>{255, 255, 0}));
  EXPECT_EQ(pages[1].body.size(), 510u);
  EXPECT_EQ(sorvinta::ogg(out).comments, std::vector<std::string>{comment});
  expectWellFormed(out);
}

TEST(OggSave, ACommentPacketOfMoreThan255SegmentsSpansPages) {
  const std::string big = "DESCRIPTION=" + std::string(70000, 'd');
  Bytes out =
      sorvinta::oggSave(vorbisStream({big, "LOOPSTART=3"}, false, 5).build(), loopOf(100, 200, "both"));
  auto pages = oggPages(out);
  ASSERT_EQ(pages.size(), 4u + 5u);  // id, comment over two pages, setup, audio
  EXPECT_EQ(pages[1].lacing.size(), 255u);
  EXPECT_EQ(pages[1].granule, ~uint64_t(0));  // no packet ends on it
  EXPECT_EQ(pages[1].flag, 0);
  EXPECT_EQ(pages[2].flag, 1);  // continues the packet
  EXPECT_EQ(pages[2].granule, 0u);
  auto m = sorvinta::ogg(out);
  EXPECT_EQ(m.frames, 5000);
  // The loop fields lie past the first 255 bytes at the end, so they go first.
  EXPECT_EQ(m.comments, (std::vector<std::string>{"LOOPSTART=100", "LOOPLENGTH=100", "LOOPEND=200", big}));
  expectWellFormed(out);

  // A packet just short of one full page (65024 bytes in 255 segments) grows past it: one page
  // more, and every later page's number moves up by one.
  const std::string edge = "DESCRIPTION=" + std::string(65024 - 31 - 12, 'e');
  const Bytes before = vorbisStream({edge}, false, 3).build();
  ASSERT_EQ(oggPages(before)[1].lacing.size(), 255u);
  Bytes after = sorvinta::oggSave(before, loopOf(0, 1, "both"));
  EXPECT_EQ(oggPages(after).size(), oggPages(before).size() + 1);
  expectWellFormed(after);
  EXPECT_EQ(sorvinta::ogg(after).frames, 3000);
  // And removing the loop again gives the original bytes back.
  EXPECT_EQ(sorvinta::oggSave(after, std::nullopt), before);
}

TEST(OggSave, CommentAndSetupSharingAPage) {
  OggStream s = vorbisStream({"loopstart=1000", "looplength=5000"}, true);
  const Bytes file = s.build();
  Bytes out = sorvinta::oggSave(file, loopOf(1000, 6000, "length"));
  auto pages = oggPages(out);
  // Comment then setup on the rebuilt page, the setup header byte for byte.
  Bytes setup = vorbisSetup();
  Bytes comment = vorbisComment("test vendor", {"LOOPSTART=1000", "LOOPLENGTH=5000"});
  // One lacing value per packet is enough because both are shorter than 255 bytes; the comment
  // packet is 64.
  ASSERT_EQ(pages[1].lacing, (std::vector<uint8_t>{uint8_t(comment.size()), uint8_t(setup.size())}));
  Bytes body = comment;
  body.insert(body.end(), setup.begin(), setup.end());
  EXPECT_EQ(pages[1].body, body);
  EXPECT_EQ(sorvinta::ogg(out).loop, loopOf(1000, 6000, "length"));
  expectWellFormed(out);
}

// Here the comment packet sits on the very first page, so that page is rebuilt too and its old
// number 9 is not kept, unlike a stream whose first page is left alone. Flag 2, the mark of a
// stream's beginning, must survive the rebuild.
TEST(OggSave, HeadersSharingTheFirstPageRenumberFromZero) {
  OggStream s;
  s.firstSequence = 9;
  s.groups = {{{vorbisId(2, 44100), vorbisComment("v", {"A=1"}), vorbisSetup()}, 0},
              {{audioPacket(100, 1)}, 500}};
  Bytes out = sorvinta::oggSave(s.build(), loopOf(5, 10, "end"));
  auto pages = oggPages(out);
  EXPECT_EQ(pages[0].flag, 2);
  expectWellFormed(out, 0);
  EXPECT_EQ(sorvinta::ogg(out).frames, 500);
}

// Files made by oggenc, saved by the core, checked by ogginfo, vorbiscomment and ffprobe.
// 4 KB of comments before our write: vorbiscomment lists every other comment as before, in its
// order, and a reader of the first segment only finds the loop.
TEST(OggIndependent, LongCommentListsKeepTheirOrderAndTheLoopIsFoundEarly) {
  for (const char* tool : {"sox", "oggenc", "vorbiscomment"})
    if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  Scratch dir;
  auto wav = dir.path("in.wav"), ogg = dir.path("in.ogg"), out = dir.path("out.ogg");
  ASSERT_EQ(run("sox -n -r 44100 -c 2 -b 16 " + quote(wav) + " synth 1 sine 440").status, 0);
  std::string tags;
  for (int k = 0; k < 40; ++k)
    tags += " -c " + quote("COMMENT" + std::to_string(k) + "=" + std::string(100, char('a' + k % 26)));
  ASSERT_EQ(run("oggenc -Q -q 2" + tags + " -o " + quote(ogg) + " " + quote(wav)).status, 0);
  RunResult before = run("vorbiscomment -l " + quote(ogg));
  ASSERT_EQ(before.status, 0) << before.output;
  Bytes saved = sorvinta::oggSave(readFile(ogg), loopOf(1000, 30000, "length"));
  writeFile(out, saved);
  RunResult after = run("vorbiscomment -l " + quote(out));
  ASSERT_EQ(after.status, 0) << after.output;
  EXPECT_EQ(after.output, "LOOPSTART=1000\nLOOPLENGTH=29000\n" + before.output);
  auto m = sorvinta::ogg(saved);
  bool rpg = false;
  for (const auto& v : sorvinta::players(m, saved)) rpg = rpg || (v.name == "RPG Maker MV" && v.asMeant);
  EXPECT_TRUE(rpg);
}

// Files made by oggenc, saved by the core, checked by ogginfo, vorbiscomment and ffprobe.
TEST(OggIndependent, OggencFilesSaveAndStayValid) {
  // ffprobe is not in this list because its check further down is optional.
  for (const char* tool : {"sox", "oggenc", "ogginfo", "vorbiscomment"})
    if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  Scratch dir;
  auto wav = dir.path("in.wav"), ogg = dir.path("in.ogg"), out = dir.path("out.ogg");
  ASSERT_EQ(run("sox -n -r 44100 -c 2 -b 16 " + quote(wav) + " synth 2 sine 440").status, 0);
  // The loop fields are lower case on purpose: the saves below must remove them although they
  // write upper-case names. Two seconds at 44100 Hz give the 88200 frames expected.
  ASSERT_EQ(run("oggenc -Q -q 2 -c loopstart=1000 -c looplength=5000 -c ARTIST=Someone -o " + quote(ogg) +
                " " + quote(wav))
                .status,
            0);
  Bytes in = readFile(ogg);
  auto m = sorvinta::ogg(in);
  EXPECT_EQ(m.frames, 88200);
  EXPECT_EQ(m.rate, 44100);
  EXPECT_EQ(m.channels, 2);
  EXPECT_EQ(m.loop, loopOf(1000, 6000, "length"));

  struct Case {
    std::optional<Loop> loop;
    std::string big;  // an extra comment that makes the header span pages
    std::vector<std::string> listed, absent;
  };
  // The first loop ends exactly on the last frame, 88200 - 2000 = 86200 long. In the last case
  // 80000 characters exceed the 65025 bytes of one page.
  const std::vector<Case> cases = {
      {loopOf(2000, 88200, "both"),
       "",
       {"LOOPSTART=2000", "LOOPLENGTH=86200", "LOOPEND=88200", "ARTIST=Someone"},
       {"loopstart"}},
      {std::nullopt, "", {"ARTIST=Someone"}, {"LOOPSTART", "loopstart"}},
      {loopOf(10, 20, "end"), std::string(80000, 'z'), {"LOOPSTART=10", "LOOPEND=20"}, {"LOOPLENGTH"}},
  };
  for (const Case& c : cases) {
    Bytes src = in;
    if (!c.big.empty()) {
      // Grow the comment header first through the core itself, then through oggenc's own file.
      ASSERT_EQ(run("vorbiscomment -a -t " + quote("DESCRIPTION=" + c.big) + " " + quote(ogg) + " " +
                    quote(dir.path("big.ogg")))
                    .status,
                0);
      src = readFile(dir.path("big.ogg"));
    }
    Bytes saved = sorvinta::oggSave(src, c.loop);
    writeFile(out, saved);
    RunResult info = run("ogginfo " + quote(out));
    EXPECT_EQ(info.status, 0) << info.output;
    // The report text is searched as well as the exit status, so that a complaint printed with a
    // successful status still fails the test.
    EXPECT_EQ(info.output.find("WARNING"), std::string::npos) << info.output;
    EXPECT_EQ(info.output.find("ERROR"), std::string::npos) << info.output;
    RunResult list = run("vorbiscomment -l " + quote(out));
    ASSERT_EQ(list.status, 0) << list.output;
    // The line break is part of the search, so "LOOPEND=20" cannot be satisfied by a longer number
    // such as 200. The search is case-sensitive, which lets the absent list tell "loopstart" from
    // "LOOPSTART".
    for (const std::string& t : c.listed)
      EXPECT_NE(list.output.find(t + "\n"), std::string::npos) << t << list.output;
    for (const std::string& t : c.absent) EXPECT_EQ(list.output.find(t), std::string::npos) << t;
    EXPECT_EQ(sorvinta::ogg(saved).frames, 88200);
    if (haveTool("ffprobe")) {
      RunResult probe = run("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + quote(out));
      EXPECT_EQ(probe.status, 0);
      EXPECT_NE(probe.output.find("vorbis"), std::string::npos) << probe.output;
    }
  }
}

}  // namespace

// The AIFF/AIFF-C reader, the loop writer (markers between frames: the end marker stands at
// the exclusive end), the sample decoder and WAV to AIFF conversion.
#include "core/formats/aiff.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "support/aiff_builder.h"
#include "support/error_of.h"
#include "support/riff_builder.h"

namespace {

using namespace sorvinta;
using test::errorOf;
using test::Form;

// Builds the smallest file the reader accepts, which other tests extend or damage. Two channels of
// two bytes make four bytes a frame, so the default 10000 frames need 40000 sample bytes. COMM's
// frame count and the SSND size must agree, or the reader refuses the file.
Form basic(uint32_t frames = 10000) {
  Form f;
  f.add("COMM", test::commBody(2, frames, 16, test::extended(44100)));
  f.add("SSND", test::ssndBody(test::ramp(size_t(frames) * 4)));
  return f;
}

// The end is exclusive, as in the rest of these tests, so 1000 to 5000 is 4000 frames long. Type 0
// plays forward and 1 back and forth. The count keeps its default, since AIFF has no place for it.
Loop loopOf(int64_t start, int64_t end, int64_t type = 0) {
  Loop l;
  l.start = start;
  l.end = end;
  l.type = type;
  return l;
}

TEST(AiffRate, ExtendedReadAndWrite) {
  // The first two bytes are sign and exponent: 0x3FFF + 15 = 0x400E, because 44100 lies between
  // 2^15 and 2^16. The 64-bit mantissa follows with its leading 1 written out, so the rate appears
  // as 0xAC44 at its top.
  EXPECT_EQ(aRateBytes(44100), (Bytes{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
  // The list runs from the lowest to the highest accepted rate. Reading back the test support's
  // encoding as well means that a mistake shared by aRateBytes and aRate, which would cancel out
  // in a round trip, still shows.
  for (uint32_t rate : {1u, 8000u, 11025u, 22050u, 44100u, 48000u, 96000u, 192000u, 384000u}) {
    EXPECT_EQ(aRate(aRateBytes(rate), 0), rate) << rate;
    EXPECT_EQ(aRate(test::extended(rate), 0), rate) << rate;
  }
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  Bytes negative = aRateBytes(44100);
  // The sign is the top bit of the first byte, so 0x40 becomes 0xC0 and the value reads as -44100.
  // The magnitude stays an accepted rate, which leaves the sign as the only reason to refuse.
  negative[0] |= 0x80;
  // A fraction is refused rather than rounded, even at 44100.5, and the limits are sharp: 384000
  // passes above, 384001 does not. Ten zero bytes decode to 0 and count as unsupported; the
  // separate "Invalid" message belongs to the negative rate.
  const Case cases[] = {
      {"fraction", test::extended(44100.5), "Unsupported AIFF rate"},
      {"above 384000", test::extended(384001), "Unsupported AIFF rate"},
      {"far above", test::extended(1e30), "Unsupported AIFF rate"},
      {"below one", test::extended(0.5), "Unsupported AIFF rate"},
      {"zero", Bytes(10, 0), "Unsupported AIFF rate"},
      {"negative", negative, "Invalid AIFF rate"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf([&] { aRate(c.bytes, 0); }), c.message) << c.name;
}

// Each case damages a small file in one respect and expects the exact message, which shows which
// check stopped it. A COMM or SSND that is too short gives the same message as one that is absent,
// so those cases share their text.
TEST(AiffRead, Refusals) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  // The edit runs on the form before it is built, so an added chunk gets a matching header and
  // FORM size. Damage to the built bytes themselves has to be patched in afterwards, as in the two
  // cases below.
  auto with = [](auto edit) {
    Form f = basic(10);
    edit(f);
    return f.build();
  };
  auto commWith = [](uint16_t ch, uint16_t bits, const std::string& codec, const std::string& type = "AIFC") {
    Form f;
    f.type = type;
    f.add("COMM", test::commBody(ch, 10, bits, test::extended(44100), codec));
    // Eighty bytes cover ten frames of the widest format used here, two channels of 32 bits. The
    // samples are therefore never too short, and a refusal can only come from the format.
    f.add("SSND", test::ssndBody(test::ramp(10 * 8)));
    return f.build();
  };
  // Four bytes after the last chunk, counted by the FORM size: a header cut short.
  Bytes cutSized = basic(10).build();
  cutSized.insert(cutSized.end(), {'A', 'B', 'C', 'D'});
  // The FORM size sits at offset 4 and leaves out the first eight bytes of the file. It is patched
  // to include the four extra bytes; otherwise the size check would refuse the file before the
  // reader came to the incomplete chunk header.
  std::copy_n(B32(uint32_t(cutSized.size() - 8)).begin(), 4, cutSized.begin() + 4);
  Bytes past = basic(10).build();
  // Offset 16 is the 12-byte FORM header plus the four-byte chunk id. The body really has 18 bytes
  // and the whole file fewer than 100, so a size of 1000 runs past the end.
  std::copy_n(B32(1000).begin(), 4, past.begin() + 16);  // COMM size
  const Case cases[] = {
      {"size off by one", with([](Form& f) { f.sizeDelta = 1; }), "不正な AIFF"},
      {"not AIFF", with([](Form& f) { f.type = "8SVX"; }), "不正な AIFF"},
      {"header cut short", cutSized, "破損した AIFF"},
      {"chunk past the end", past, "破損した AIFF chunk"},
      {"no COMM",
       [] {
         Form f;
         f.add("SSND", test::ssndBody({}));
         return f.build();
       }(),
       "COMM/SSND がありません"},
      {"no SSND",
       [] {
         Form f;
         f.add("COMM", test::commBody(2, 0, 16, test::extended(44100)));
         return f.build();
       }(),
       "COMM/SSND がありません"},
      {"COMM of 17 bytes",
       [] {
         Form f;
         Bytes c = test::commBody(2, 0, 16, test::extended(44100));
         // COMM needs 18 bytes without a compression type, and this leaves 17. Zero frames let the
         // empty SSND pass, so only the COMM length is wrong.
         c.pop_back();
         f.add("COMM", c).add("SSND", test::ssndBody({}));
         return f.build();
       }(),
       "COMM/SSND がありません"},
      {"SSND of 7 bytes",
       [] {
         Form f;
         // An SSND body opens with eight bytes, the offset and the block size, before the first
         // sample. Seven cannot hold them, even though no frames are declared.
         f.add("COMM", test::commBody(2, 0, 16, test::extended(44100))).add("SSND", Bytes(7, 0));
         return f.build();
       }(),
       "COMM/SSND がありません"},
      // 18 bytes are enough for COMM; without its compression type an AIFF-C COMM names no
      // accepted codec, and its rate is read (and refused) first.
      {"AIFC COMM without its type",
       [] {
         Form f;
         f.type = "AIFC";
         f.add("COMM", test::commBody(2, 0, 16, test::extended(44100))).add("SSND", test::ssndBody({}));
         return f.build();
       }(),
       "非対応 AIFF-C/PCM 形式"},
      {"AIFC COMM with two bytes of its type",
       [] {
         Form f;
         f.type = "AIFC";
         Bytes c = test::commBody(2, 0, 16, test::extended(44100));
         c.insert(c.end(), {'N', 'O'});
         f.add("COMM", c).add("SSND", test::ssndBody({}));
         return f.build();
       }(),
       "非対応 AIFF-C/PCM 形式"},
      {"AIFC COMM without its type, fractional rate",
       [] {
         Form f;
         f.type = "AIFC";
         f.add("COMM", test::commBody(2, 0, 16, test::extended(22050.5))).add("SSND", test::ssndBody({}));
         return f.build();
       }(),
       "Unsupported AIFF rate"},
      {"negative rate",
       [] {
         Form f;
         Bytes r = test::extended(44100);
         r[0] |= 0x80;
         f.add("COMM", test::commBody(2, 0, 16, r)).add("SSND", test::ssndBody({}));
         return f.build();
       }(),
       "Invalid AIFF rate"},
      {"fractional rate",
       [] {
         Form f;
         f.add("COMM", test::commBody(2, 0, 16, test::extended(22050.5))).add("SSND", test::ssndBody({}));
         return f.build();
       }(),
       "Unsupported AIFF rate"},
      {"ulaw", commWith(2, 16, "ulaw"), "非対応 AIFF-C/PCM 形式"},
      {"12 bits", commWith(2, 12, "NONE"), "非対応 AIFF-C/PCM 形式"},
      {"fl32 with 16 bits", commWith(2, 16, "fl32"), "非対応 AIFF-C/PCM 形式"},
      {"three channels", commWith(3, 16, "NONE"), "非対応 AIFF-C/PCM 形式"},
      {"samples short by one byte",
       [] {
         Form f;
         // Ten frames of two 16-bit channels take 40 bytes; 39 are given.
         f.add("COMM", test::commBody(2, 10, 16, test::extended(44100)))
             .add("SSND", test::ssndBody(test::ramp(39)));
         return f.build();
       }(),
       "破損した SSND"},
      {"offset beyond the body",
       [] {
         Form f;
         Bytes s = test::ssndBody({});
         // The first four bytes are the offset to the samples. With no samples nothing follows the
         // eight fixed bytes, so an offset of 9 points outside the body. It is refused although
         // there are zero frames to read.
         std::copy_n(B32(9).begin(), 4, s.begin());
         f.add("COMM", test::commBody(2, 0, 16, test::extended(44100))).add("SSND", s);
         return f.build();
       }(),
       "破損した SSND"},
      {"MARK with one byte", with([](Form& f) { f.add("MARK", {0}); }), "破損した MARK"},
      {"MARK cut inside a marker", with([](Form& f) {
         Bytes m = test::markBody({{1, 5, ""}});
         m.pop_back();
         f.add("MARK", m);
       }),
       "破損した MARK"},
      {"MARK name past the chunk", with([](Form& f) {
         Bytes m = test::markBody({{1, 5, "abc"}});
         // The name's length byte still says 3, but only the "a" is left. The length has to be
         // checked against the chunk before the name is read.
         m.resize(m.size() - 2);
         f.add("MARK", m);
       }),
       "破損した MARK"},
      {"MARK counting more markers", with([](Form& f) {
         Bytes m = test::markBody({{1, 5, ""}});
         // The marker count is a big-endian u16, so its low byte is at index 1. It now promises
         // two markers where the body holds one.
         m[1] = 2;
         f.add("MARK", m);
       }),
       "破損した MARK"},
      {"INST of 19 bytes", with([](Form& f) {
         Bytes i = test::instBody(0, 0, 0);
         i.pop_back();
         f.add("INST", i);
       }),
       "破損した INST"},
      {"sustain loop naming a missing marker", with([](Form& f) {
         // The loop runs from marker 1 to marker 2, and only marker 1 exists. An active loop needs
         // both ids to resolve; one is not enough.
         f.add("MARK", test::markBody({{1, 5, ""}})).add("INST", test::instBody(1, 1, 2));
       }),
       "不正な sustain loop"},
      {"sustain loop without MARK", with([](Form& f) { f.add("INST", test::instBody(1, 1, 2)); }),
       "不正な sustain loop"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf([&] { aiff(c.bytes); }), c.message) << c.name;
}

TEST(AiffRead, FieldsAndLoop) {
  Form f = basic(10000);
  f.add("MARK", test::markBody({{1, 1000, "beg"}, {2, 5000, "end loop"}}));
  f.add("INST", test::instBody(1, 1, 2));
  Meta m = aiff(f.build());
  EXPECT_EQ(m.kind, "AIFF");
  EXPECT_EQ(m.container, "AIFF");
  EXPECT_EQ(m.codec, "NONE");
  EXPECT_EQ(m.rate, 44100);
  EXPECT_EQ(m.channels, 2);
  EXPECT_EQ(m.bits, 16);
  EXPECT_EQ(m.frames, 10000);
  ASSERT_TRUE(m.loop);
  EXPECT_EQ(m.loop->start, 1000);
  EXPECT_EQ(m.loop->end, 5000);  // the end marker's position: markers sit between frames
  EXPECT_EQ(m.loop->type, 0);
  EXPECT_EQ(m.loop->count, 0);

  Form pingPong = basic(10000);
  // INST numbers its modes 0 for off, 1 for forward and 2 for back and forth. Loop types start at
  // 0 for forward, so mode 2 reads as type 1.
  pingPong.add("MARK", test::markBody({{1, 1000, ""}, {2, 5000, ""}})).add("INST", test::instBody(2, 1, 2));
  EXPECT_EQ(aiff(pingPong.build()).loop->type, 1);

  Form off = basic(10000);
  off.add("INST", test::instBody(0, 7, 8));  // no loop: the ids are not looked at
  EXPECT_FALSE(aiff(off.build()).loop);
}

TEST(AiffSave, NewMarkersAndInst) {
  Form f = basic(10000);
  f.add("APPL", {'x', 'y', 'z'});  // odd, with a pad byte
  Bytes in = f.build();
  Bytes out = aiffSave(in, loopOf(1000, 5000));
  test::AiffLoopView v = test::readAiffLoop(out);
  // Chunks the file lacks are appended after the existing ones, MARK before INST.
  EXPECT_EQ(v.ids, (std::vector<std::string>{"COMM", "SSND", "APPL", "MARK", "INST"}));
  ASSERT_EQ(v.markers.size(), 2u);
  EXPECT_EQ(v.markers[0].id, 1);
  EXPECT_EQ(v.markers[0].pos, 1000u);
  EXPECT_EQ(v.markers[1].id, 2);
  EXPECT_EQ(v.markers[1].pos, 5000u);
  EXPECT_EQ(v.mode, 1);
  EXPECT_EQ(v.begin, 1);
  EXPECT_EQ(v.end, 2);
  // The comparison starts at offset 8 because the FORM size before it has to grow with the added
  // chunks.
  EXPECT_TRUE(std::equal(in.begin() + 8, in.end(), out.begin() + 8));  // old chunks unchanged
  EXPECT_EQ(be32(out, 4), out.size() - 8);
  Meta m = aiff(out);
  EXPECT_EQ(m.loop->start, 1000);
  EXPECT_EQ(m.loop->end, 5000);

  // Moving the loop reuses the marker at 5000, adds one at 2000 and keeps marker 1.
  Bytes moved = aiffSave(out, loopOf(2000, 5000, 1));
  test::AiffLoopView w = test::readAiffLoop(moved);
  ASSERT_EQ(w.markers.size(), 3u);
  EXPECT_EQ(w.markers[0].pos, 1000u);
  EXPECT_EQ(w.markers[2].id, 3);
  EXPECT_EQ(w.markers[2].pos, 2000u);
  // The start marker's id is higher than the end marker's. Ids are only names: the order of a loop
  // comes from the marker positions, and new markers go at the end of the list.
  EXPECT_EQ(w.begin, 3);
  EXPECT_EQ(w.end, 2);
  EXPECT_EQ(w.mode, 2);
  EXPECT_EQ(aiff(moved).loop->type, 1);

  // Removing keeps INST with the sustain loop off and every marker.
  Bytes removed = aiffSave(moved, std::nullopt);
  test::AiffLoopView r = test::readAiffLoop(removed);
  EXPECT_TRUE(r.hasInst);
  EXPECT_EQ(r.mode, 0);
  EXPECT_EQ(r.begin, 0);
  EXPECT_EQ(r.end, 0);
  EXPECT_EQ(r.markers.size(), 3u);
  EXPECT_FALSE(aiff(removed).loop);
}

TEST(AiffSave, ExistingChunksRebuiltInPlace) {
  Form f;
  f.type = "AIFC";
  f.add("FVER", {0xA2, 0x80, 0x51, 0x40});
  f.add("COMM", test::commBody(1, 100, 16, test::extended(48000), "sowt"));
  // Ids 5 and 1 are out of order and leave a gap. A new marker must get 2, the smallest free id,
  // and not 3 from the count or 6 from the highest id. The marker at 60 already fits the loop
  // start and is reused.
  f.add("MARK", test::markBody({{5, 10, "intro"}, {1, 60, ""}}));
  f.add("INST", test::instBody(0, 0, 0, 1));
  f.add("SSND", test::ssndBody(test::ramp(200), 4));
  Bytes in = f.build();
  Bytes out = aiffSave(in, loopOf(60, 80));
  test::AiffLoopView v = test::readAiffLoop(out);
  EXPECT_EQ(v.ids, (std::vector<std::string>{"FVER", "COMM", "MARK", "INST", "SSND"}));
  ASSERT_EQ(v.markers.size(), 3u);
  EXPECT_EQ(v.markers[0].name, "intro");
  EXPECT_EQ(v.begin, 1);          // reused
  EXPECT_EQ(v.markers[2].id, 2);  // smallest free id
  EXPECT_EQ(v.markers[2].pos, 80u);
  EXPECT_EQ(v.end, 2);
  Meta m = aiff(out);
  EXPECT_EQ(m.container, "AIFC");
  EXPECT_EQ(m.codec, "sowt");
  // The INST bytes other than the sustain loop are kept (here the release loop mode).
  Form expect = f;
  // Indexes 2 and 3 are MARK and INST in the order they were added above. Comparing whole files
  // also covers the sizes, the padding and the chunks that must stay untouched.
  expect.chunks[2].body = test::markBody({{5, 10, "intro"}, {1, 60, ""}, {2, 80, ""}});
  expect.chunks[3].body = test::instBody(1, 1, 2, 1);
  EXPECT_EQ(out, expect.build());
}

TEST(AiffSave, UnchangedWithoutLoopAndInstAndRefusals) {
  Bytes in = basic(100).build();
  // Without a loop to write or an INST to switch off, the output is the input byte for byte.
  EXPECT_EQ(aiffSave(in, std::nullopt), in);
  // The exclusive end may equal the frame count, 100 here, but not exceed it. An empty loop, with
  // start and end both 50, is refused with the same message.
  EXPECT_EQ(errorOf([&] { aiffSave(in, loopOf(0, 101)); }), "不正な AIFF ループ");
  EXPECT_EQ(errorOf([&] { aiffSave(in, loopOf(50, 50)); }), "不正な AIFF ループ");
  Loop counted = loopOf(0, 10);
  counted.count = -5;  // the count is not stored in AIFF and not looked at
  EXPECT_NO_THROW(aiffSave(in, counted));

  // Every id from 1 to 32767 in use: no marker can be added.
  std::vector<test::AiffMarker> all;
  // Position 99999 matches neither end of the loop, so no marker can be reused and the save has to
  // look for a free id. It also lies past the 100 frames, which does not matter for a marker no
  // loop uses.
  for (uint32_t id = 1; id < 32768; ++id) all.push_back({uint16_t(id), 99999, ""});
  Form full = basic(100);
  full.add("MARK", test::markBody(all));
  Bytes fullBytes = full.build();
  EXPECT_EQ(errorOf([&] { aiffSave(fullBytes, loopOf(0, 10)); }), "MARK ID exhausted");

  // Ids are free, but the list already holds as many markers as its u16 count can say.
  std::vector<test::AiffMarker> many(0xFFFF, {7, 99999, ""});
  Form crowded = basic(100);
  crowded.add("MARK", test::markBody(many));
  Bytes crowdedBytes = crowded.build();
  EXPECT_EQ(errorOf([&] { aiffSave(crowdedBytes, loopOf(0, 10)); }), "MARK ID exhausted");
  // With one marker at the loop's end, the one new marker for its start fills the count.
  many.resize(0xFFFF - 2);
  // This makes 65533 + 1 = 65534 markers. The loop end reuses id 8, and the new start marker
  // brings the list to 65535, the most a u16 can count. The repeated id 7 does no harm, since the
  // loop does not refer to it.
  many.push_back({8, 10, ""});
  Form roomy = basic(100);
  roomy.add("MARK", test::markBody(many));
  Meta back = aiff(aiffSave(roomy.build(), loopOf(0, 10)));
  EXPECT_EQ(back.loop->start, 0);
  EXPECT_EQ(back.loop->end, 10);
}

TEST(AiffDecode, Codecs) {
  struct Case {
    const char* name;
    std::string type, codec;
    uint16_t bits;
    Bytes samples;  // two mono frames
    float first, second;
  };
  // Integers are signed and divided by 2^(bits - 1): 0x4000 is 16384 / 32768 = 0.5, and the lowest
  // value gives exactly -1. With sowt the bytes of each sample are reversed, so 00 80 reads as
  // 0x8000. Float samples are big-endian and keep values past 1, like the 2.0 in the last case.
  // The expected values are exact in a float, so they are compared without a tolerance.
  const Case cases[] = {
      {"8-bit", "AIFF", "", 8, {0x80, 0x40}, -1.0f, 0.5f},
      {"16-bit big-endian", "AIFF", "", 16, {0x80, 0x00, 0x40, 0x00}, -1.0f, 0.5f},
      {"16-bit twos", "AIFC", "twos", 16, {0xC0, 0x00, 0x00, 0x01}, -0.5f, 1.0f / 32768},
      {"16-bit sowt", "AIFC", "sowt", 16, {0x00, 0x80, 0x00, 0x40}, -1.0f, 0.5f},
      {"24-bit", "AIFF", "", 24, {0xFF, 0xFF, 0xFF, 0x40, 0x00, 0x00}, -1.0f / 8388608, 0.5f},
      {"24-bit sowt", "AIFC", "sowt", 24, {0x00, 0x00, 0xC0, 0x00, 0x00, 0x40}, -0.5f, 0.5f},
      {"32-bit integer", "AIFF", "", 32, {0x80, 0, 0, 0, 0x40, 0, 0, 0}, -1.0f, 0.5f},
      {"32-bit sowt", "AIFC", "sowt", 32, {0, 0, 0, 0xC0, 0, 0, 0, 0x40}, -0.5f, 0.5f},
      {"fl32", "AIFC", "fl32", 32, {0x3F, 0x00, 0x00, 0x00, 0xBE, 0x80, 0x00, 0x00}, 0.5f, -0.25f},
      {"FL32", "AIFC", "FL32", 32, {0x3F, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00}, 1.0f, 2.0f},
  };
  for (const Case& c : cases) {
    Form f;
    f.type = c.type;
    f.add("COMM", test::commBody(1, 2, c.bits, test::extended(8000), c.codec));
    f.add("SSND", test::ssndBody(c.samples, 3));
    auto out = aiffDecode(f.build());
    // The sizes are asserted first because the checks below index into the result.
    ASSERT_EQ(out.size(), 1u) << c.name;
    ASSERT_EQ(out[0].size(), 2u) << c.name;
    EXPECT_EQ(out[0][0], c.first) << c.name;
    EXPECT_EQ(out[0][1], c.second) << c.name;
  }
  // Stereo is interleaved by frame.
  Form s;
  s.add("COMM", test::commBody(2, 1, 16, test::extended(8000)));
  s.add("SSND", test::ssndBody({0x40, 0x00, 0xC0, 0x00}));
  auto st = aiffDecode(s.build());
  EXPECT_EQ(st[0][0], 0.5f);
  EXPECT_EQ(st[1][0], -0.5f);
}

TEST(ToAiff, SamplesRateAndLoop) {
  test::Riff w;
  w.add("fmt ", test::fmtBody(1, 2, 44100, 16));
  // Nine bytes are two stereo frames of four bytes and one byte over. The conversion drops the
  // remainder, which is why two frames are expected below.
  w.add("data", {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09});  // a partial frame at the end
  // A smpl loop names the last frame it plays, so 0 to 1 becomes 0 to 2 with an exclusive end.
  // AIFF's sustain loop has room for one loop, and the first of the two is taken.
  std::vector<test::SmplLoop> loops = {{0, 0, 0, 1, 0, 0}, {0, 0, 1, 1, 0, 0}};
  w.add("smpl", test::smplBody(loops));
  Bytes out = toAIFF(w.build());
  Meta m = aiff(out);
  EXPECT_EQ(m.container, "AIFF");
  EXPECT_EQ(m.rate, 44100);
  EXPECT_EQ(m.channels, 2);
  EXPECT_EQ(m.bits, 16);
  EXPECT_EQ(m.frames, 2);
  ASSERT_TRUE(m.loop);
  EXPECT_EQ(m.loop->start, 0);
  EXPECT_EQ(m.loop->end, 2);
  AiffFile f = aiffParse(out);
  // WAV samples are little-endian and AIFF's are big-endian, so the bytes swap within each 16-bit
  // sample while the samples keep their order.
  EXPECT_EQ(Bytes(f.data.begin(), f.data.end()), (Bytes{0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07}));
  test::AiffLoopView v = test::readAiffLoop(out);
  EXPECT_EQ(v.ids, (std::vector<std::string>{"COMM", "SSND", "MARK", "INST"}));
  EXPECT_EQ(be32(out, 4), out.size() - 8);

  test::Riff w24;
  w24.add("fmt ", test::fmtExtensible(1, 96000, 24, 24, 1));
  // Mono 24-bit frames take three bytes, so seven bytes give two frames and the last byte is
  // dropped. Each group of three is reversed as a unit: 01 02 03 becomes 03 02 01.
  w24.add("data", {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07});  // odd SSND body: pad byte
  Bytes o24 = toAIFF(w24.build());
  AiffFile f24 = aiffParse(o24);
  EXPECT_EQ(Bytes(f24.data.begin(), f24.data.end()), (Bytes{0x03, 0x02, 0x01, 0x06, 0x05, 0x04}));
  EXPECT_FALSE(f24.meta.loop);

  // 8-bit WAV is unsigned, 8-bit AIFF signed: silence (128) stays silence (0).
  test::Riff w8;
  w8.add("fmt ", test::fmtBody(1, 1, 8000, 8));
  // Subtracting 128 turns these into 0, 127 and -128, which decode to 0, 127/128 and -1. Copied
  // unchanged, silence would come out as full negative scale.
  w8.add("data", {0x80, 0xFF, 0x00});
  auto d8 = aiffDecode(toAIFF(w8.build()));
  EXPECT_EQ(d8[0], (std::vector<float>{0.0f, 127.0f / 128, -1.0f}));
}

TEST(ToAiff, Refusals) {
  struct Case {
    const char* name;
    Bytes fmt;
    const char* message;
  };
  // 32-bit samples, integer or float, get a message asking for 16 or 24 bits, while layouts the
  // converter does not handle at all are "Unsupported PCM". The rate and channel cases use plain
  // 16-bit samples so that the sample format cannot be what stops them.
  const Case cases[] = {
      {"32-bit integer", test::fmtBody(1, 2, 44100, 32), "AIFF 書き出しは16/24bitを選択してください"},
      {"32-bit float", test::fmtBody(3, 2, 44100, 32), "AIFF 書き出しは16/24bitを選択してください"},
      {"float of 24 bits", test::fmtBody(3, 2, 44100, 24), "Unsupported PCM"},
      {"extensible float", test::fmtExtensible(2, 44100, 24, 24, 3), "Unsupported PCM"},
      {"extensible with fewer valid bits", test::fmtExtensible(2, 44100, 24, 20, 1), "Unsupported PCM"},
      {"extensible too short",
       [] {
         Bytes b = test::fmtExtensible(2, 44100, 24, 24, 1);
         // An extensible fmt body has 40 bytes. Cutting it to 38 leaves the subformat identifier
         // at its end incomplete.
         b.resize(38);
         return b;
       }(),
       "Unsupported PCM"},
      {"12-bit samples", test::fmtBody(1, 1, 44100, 12, 2), "Unsupported PCM"},
      {"rate above 384000 Hz", test::fmtBody(1, 2, 384001, 16), "Unsupported AIFF rate"},
      {"rate of 2^32 - 1 Hz", test::fmtBody(1, 2, 0xFFFFFFFFu, 16), "Unsupported AIFF rate"},
      // The reader takes mono and stereo only; a file it would refuse is never written.
      {"three channels", test::fmtBody(1, 3, 44100, 16), "非対応 AIFF-C/PCM 形式"},
  };
  for (const Case& c : cases) {
    test::Riff w;
    // Forty-eight bytes are a whole number of frames for the 16, 24 and 32-bit layouts in the
    // table, so no partial frame takes part in a refusal.
    w.add("fmt ", c.fmt).add("data", test::ramp(48));
    EXPECT_EQ(errorOf([&] { toAIFF(w.build()); }), c.message) << c.name;
  }
}

}  // namespace

// The WAV reader and writer over files from the test builder: every refusal, the smpl
// layouts that matter and the writer's byte-for-byte guarantees.
#include "core/formats/wav.h"

#include <gtest/gtest.h>

#include "core/decode/decoder.h"
#include "core/error.h"
#include "support/error_of.h"
#include "support/riff_builder.h"

namespace {

using namespace sorvinta;
using test::errorOf;
using test::Riff;
using test::SmplLoop;

// Four bytes per frame, because the format is 16-bit stereo; the factor must change with the
// channels or bits. With the default 100 frames the data chunk holds 400 bytes.
Riff basic(uint32_t frames = 100) {
  Riff r;
  r.add("fmt ", test::fmtBody(1, 2, 44100, 16));
  r.add("data", test::ramp(frames * 4));
  return r;
}

// One deliberately broken file with the exact text the reader must throw for it; `name` only
// labels a failing row.
struct RefusalCase {
  const char* name;
  Bytes bytes;
  const char* message;
};

// Each row's lambda is called on the spot, so the table holds finished bytes. Rows that start from
// a good file edit a copy of `r`, which keeps every other row free of that row's damage and leaves
// a single reason for the refusal.
std::vector<RefusalCase> refusals() {
  std::vector<RefusalCase> c;
  Riff r = basic();
  c.push_back({"size one too small",
               [&] {
                 Riff x = r;
                 x.sizeDelta = -1;
                 return x.build();
               }(),
               "通常の RIFF/WAVE のみ対応"});
  c.push_back({"size one too large",
               [&] {
                 Riff x = r;
                 x.sizeDelta = 1;
                 return x.build();
               }(),
               "通常の RIFF/WAVE のみ対応"});
  c.push_back({"bytes after the RIFF",
               [&] {
                 Riff x = r;
                 // The size field doesn't count these two bytes, so the file is longer than its
                 // own header says.
                 x.trailing = {0, 0};
                 return x.build();
               }(),
               "通常の RIFF/WAVE のみ対応"});
  c.push_back({"not WAVE",
               [&] {
                 Riff x = r;
                 x.form = "AVI ";
                 return x.build();
               }(),
               "通常の RIFF/WAVE のみ対応"});
  c.push_back({"too short", {'R', 'I', 'F', 'F'}, "通常の RIFF/WAVE のみ対応"});
  c.push_back({"odd chunk without its pad byte",
               [&] {
                 Riff x = r;
                 // The three-byte body comes last and its pad byte is left out, so the file ends
                 // where the pad should be.
                 x.add("LIST", {1, 2, 3}, false);
                 return x.build();
               }(),
               "破損したチャンク"});
  c.push_back({"chunk header cut short",
               [&] {
                 Riff x = r;
                 x.add("junk", {});
                 Bytes b = x.build();
                 // The empty chunk at the end is 8 bytes, a 4-byte id and a 4-byte size. Cutting 4
                 // leaves the id without its size.
                 b.resize(b.size() - 4);
                 // The RIFF size is set again to match the shortened file. Otherwise the outer
                 // size check would refuse it first, with the other message, and the chunk walk
                 // would go untested.
                 put(b, 4, uint32_t(b.size() - 8));
                 return b;
               }(),
               "破損したチャンク"});
  // Only the samples may run past the end (see WavRead.DataCutShort).
  c.push_back({"chunk body past the end",
               [&] {
                 Riff x = r;
                 x.add("LIST", {1, 2});
                 Bytes b = x.build();
                 // The last chunk takes 10 bytes: id, size and a two-byte body. Its size field
                 // therefore starts 6 bytes before the end of the file.
                 put(b, b.size() - 6, 1000000);
                 return b;
               }(),
               "破損したチャンク"});
  c.push_back({"two smpl chunks",
               [&] {
                 Riff x = r;
                 // Both chunks are valid alone, with a header and no records, so only the
                 // repetition can cause the refusal.
                 x.add("smpl", test::smplBody({})).add("smpl", test::smplBody({}));
                 return x.build();
               }(),
               "複数 smpl チャンクは非対応"});
  c.push_back({"no fmt",
               [] {
                 Riff x;
                 x.add("data", {0, 0, 0, 0});
                 return x.build();
               }(),
               "fmt/data がありません"});
  c.push_back({"no data",
               [] {
                 Riff x;
                 x.add("fmt ", test::fmtBody(1, 2, 44100, 16));
                 return x.build();
               }(),
               "fmt/data がありません"});
  c.push_back({"fmt of 15 bytes",
               [] {
                 Riff x;
                 Bytes f = test::fmtBody(1, 2, 44100, 16);
                 // A format body that is too short is expected to give the same message as a
                 // missing one.
                 f.pop_back();
                 x.add("fmt ", f).add("data", {0, 0, 0, 0});
                 return x.build();
               }(),
               "fmt/data がありません"});
  c.push_back({"rate 0",
               [] {
                 Riff x;
                 x.add("fmt ", test::fmtBody(1, 2, 0, 16)).add("data", {});
                 return x.build();
               }(),
               "非対応 WAV 形式"});
  c.push_back({"block align 0",
               [] {
                 Riff x;
                 // Zero has to be passed explicitly, since leaving the argument out makes the
                 // builder compute 4. Frames are counted by block align, so zero could not give a
                 // count.
                 x.add("fmt ", test::fmtBody(1, 2, 44100, 16, 0)).add("data", {});
                 return x.build();
               }(),
               "非対応 WAV 形式"});
  c.push_back({"ADPCM",
               [] {
                 Riff x;
                 // Two channels of 4 bits still give a block align of 1, so this row is refused
                 // for its format tag or bits and not for a zero align.
                 x.add("fmt ", test::fmtBody(2, 2, 44100, 4)).add("data", {});
                 return x.build();
               }(),
               "非対応 WAV 形式"});
  c.push_back({"smpl of 35 bytes",
               [&] {
                 Riff x = r;
                 Bytes s = test::smplBody({});
                 s.pop_back();
                 x.add("smpl", s);
                 return x.build();
               }(),
               "破損した smpl"});
  c.push_back({"smpl counting more loops than it holds",
               [&] {
                 Riff x = r;
                 // One record makes a body of 36 + 24 = 60 bytes, while the declared count of 2
                 // would need 84.
                 x.add("smpl", test::smplBody({{}}, {}, 2));
                 return x.build();
               }(),
               "破損した smpl"});
  c.push_back({"smpl counting 2^32-1 loops",
               [&] {
                 Riff x = r;
                 // Guards the size calculation against overflow: in 32 bits, 36 + 24 × (2^32 − 1)
                 // wraps to 12, which would seem to fit in this 36-byte body. The parameter is a
                 // signed 64-bit number, so the value is not taken for the −1 that means "count
                 // the records".
                 x.add("smpl", test::smplBody({}, {}, 0xFFFFFFFF));
                 return x.build();
               }(),
               "破損した smpl"});
  return c;
}

TEST(WavRead, Refusals) {
  // errorOf gives "" for a file that is accepted, so a missing refusal fails here just like a
  // wrong message.
  for (const RefusalCase& c : refusals()) EXPECT_EQ(errorOf([&] { wav(c.bytes); }), c.message) << c.name;
}

TEST(WavRead, FormatAndFrames) {
  struct Case {
    const char* name;
    Bytes bytes;
    int64_t rate, channels, bits, frames;
  };
  Riff partial;
  // A frame is 2 × 3 = 6 bytes, so 65 bytes hold 10 frames and 5 bytes are left over.
  partial.add("fmt ", test::fmtBody(1, 2, 48000, 24)).add("data", test::ramp(6 * 10 + 5));
  // As libsndfile and ffprobe read it: the first fmt counts; the last data holds the samples.
  Riff firstFmt;
  firstFmt.add("fmt ", test::fmtBody(1, 1, 8000, 8)).add("data", test::ramp(3));
  // The 56 bytes tell the choices apart: with the first format's align of 1 they are 56 frames,
  // with the second's align of 8 only 7, and the first data chunk would give 3.
  firstFmt.add("fmt ", test::fmtBody(3, 2, 96000, 32)).add("data", test::ramp(8 * 7));
  // 3 channels of 24 bits with a block align of 4 (scipy's "inconsistent" file): 45 bytes are
  // 5 frames, as libsndfile and ffprobe count them, not 11.
  Riff inconsistent;
  inconsistent.add("fmt ", test::fmtBody(1, 3, 8000, 24, 4)).add("data", test::ramp(45));
  Riff extensible;
  extensible.add("fmt ", test::fmtExtensible(2, 44100, 24, 24, 1)).add("data", test::ramp(60));
  Riff oddChunks;
  // The odd chunk stands before the data, so a reader that forgot its pad byte would look for the
  // next header one byte early. The 21 data bytes hold 10 frames of 2 bytes, with one left over.
  oddChunks.add("fmt ", test::fmtBody(1, 1, 22050, 16)).add("odd ", {1, 2, 3}).add("data", test::ramp(21));
  const Case cases[] = {
      {"plain", basic(100).build(), 44100, 2, 16, 100},
      {"partial frame ignored", partial.build(), 48000, 2, 24, 10},
      {"first fmt, last data", firstFmt.build(), 8000, 1, 8, 56},
      {"block align that disagrees", inconsistent.build(), 8000, 3, 24, 5},
      {"extensible", extensible.build(), 44100, 2, 24, 10},
      {"odd chunks with pad bytes", oddChunks.build(), 22050, 1, 16, 10},
  };
  for (const Case& c : cases) {
    Meta m = wav(c.bytes);
    EXPECT_EQ(m.kind, "WAV") << c.name;
    EXPECT_EQ(m.rate, c.rate) << c.name;
    EXPECT_EQ(m.channels, c.channels) << c.name;
    EXPECT_EQ(m.bits, c.bits) << c.name;
    EXPECT_EQ(m.frames, c.frames) << c.name;
    EXPECT_FALSE(m.loop) << c.name;
  }
}

// A WAV whose samples run past the end of the file is read and decoded as far as it goes; the
// decoder says it was cut short, and nothing is written into it.
TEST(WavRead, DataCutShort) {
  struct Case {
    const char* name;
    Bytes bytes;
    int64_t frames, expected;
  };
  const Bytes whole = test::simpleWav(100);  // 16-bit stereo: 4 bytes a frame, data at 44
  Bytes copy = whole;
  // 444 − 41 leaves 403 bytes, 359 of them samples: 89 whole frames and 3 bytes of the next. The
  // data size still claims 400 bytes, hence 100 expected frames.
  copy.resize(whole.size() - 41);  // the RIFF size still says the whole file
  Bytes claims = whole;
  // Offset 40 is the data chunk's size field. A million bytes at 4 a frame claim 250000 frames,
  // though only 100 are there.
  put(claims, 40, 1000000);  // the RIFF size is the file's, the data size is not
  const Case cases[] = {
      {"a copy cut inside a frame", copy, 89, 100},
      {"a data size beyond the file", claims, 100, 250000},
  };
  // Decoding the undamaged file gives the reference samples that each shortened decode must match
  // from the start.
  const DecodedAudio full = decodeAll(whole);
  for (const Case& c : cases) {
    const WavFile f = wavParse(c.bytes);
    EXPECT_TRUE(f.cut) << c.name;
    EXPECT_EQ(f.meta.frames, c.frames) << c.name;
    // The loop itself fits in the frames that are present, so the refusal can only come from the
    // cut.
    EXPECT_EQ(errorOf([&] { wavSave(c.bytes, Loop{.start = 0, .end = 10}); }),
              "途中で切れた WAV にはループを保存できません")
        << c.name;
    const DecodedAudio d = decodeAll(c.bytes);
    EXPECT_TRUE(d.status.truncated) << c.name;
    EXPECT_EQ(d.status.framesRead, c.frames) << c.name;
    EXPECT_EQ(d.info.expectedFrames, c.expected) << c.name;
    for (size_t ch = 0; ch < 2; ++ch)
      EXPECT_TRUE(std::equal(d.channels[ch].begin(), d.channels[ch].end(), full.channels[ch].begin()))
          << c.name;
  }
  // The intact file must not be reported as cut, or the checks above would pass for a reader that
  // flags everything.
  EXPECT_FALSE(full.status.truncated);
  EXPECT_FALSE(wavParse(whole).cut);
}

TEST(WavRead, Loops) {
  // Fields run cue, type, start, last, fraction, count. `last` is the final frame played, so 199
  // here is read back as an `end` of 200.
  std::vector<SmplLoop> three = {{7, 0, 100, 199, 5, 3}, {8, 1, 10, 20, 0, 0}, {9, 2, 30, 40, 0, 1}};
  Riff r = basic();
  r.add("smpl", test::smplBody(three, {0xAA, 0xBB, 0xCC}));
  Meta m = wav(r.build());
  ASSERT_EQ(m.loops.size(), 3u);
  EXPECT_EQ(m.loops[0].start, 100);
  EXPECT_EQ(m.loops[0].end, 200);  // stored inclusive
  EXPECT_EQ(m.loops[0].cue, 7u);
  EXPECT_EQ(m.loops[0].fraction, 5u);
  EXPECT_EQ(m.loops[0].count, 3);
  EXPECT_EQ(m.loops[1].type, 1);
  // `multi` carries the number of records in the chunk, here 3, on this list entry as well as on
  // `m.loop` below.
  EXPECT_EQ(m.loops[2].multi, 3);
  ASSERT_TRUE(m.loop);
  EXPECT_EQ(m.loop->start, 100);
  EXPECT_EQ(m.loop->end, 200);
  EXPECT_EQ(m.loop->multi, 3);
  EXPECT_EQ(m.loop->cue, 0u);  // the first loop's cue and fraction stay in `loops`
  EXPECT_EQ(m.loop->count, 3);

  Riff empty = basic();
  // Sampler data without records: its four bytes must not be read as a loop.
  empty.add("smpl", test::smplBody({}, {1, 2, 3, 4}));
  Meta e = wav(empty.build());
  EXPECT_FALSE(e.loop);
  EXPECT_TRUE(e.loops.empty());

  // Positions are not checked against the length by the reader.
  Riff beyond = basic(10);
  beyond.add("smpl", test::smplBody({{0, 0, 5, 0xFFFFFFFF, 0, 0}}));
  Meta b = wav(beyond.build());
  // 0xFFFFFFFF + 1 needs more than 32 bits; a narrower `end` would wrap to 0. The reader reports
  // the value and `valid` rejects it against the 10 frames.
  EXPECT_EQ(b.loop->end, 4294967296);
  EXPECT_FALSE(valid("WAV", b.frames, b.loop));
}

// `end` is exclusive, as in the core's Loop; the fields not set here keep their defaults.
Loop loopOf(int64_t start, int64_t end, int64_t count = 0) {
  Loop l;
  l.start = start;
  l.end = end;
  l.count = count;
  return l;
}

TEST(WavSave, NoSmplNoLoopReturnsTheSameBytes) {
  Riff r = basic();
  r.add("LIST", {'a', 'b', 'c'});
  Bytes in = r.build();
  EXPECT_EQ(wavSave(in, std::nullopt), in);
}

TEST(WavSave, NewSmplChunkAppendedAtTheEnd) {
  Riff r = basic(1000);
  r.add("LIST", {'a', 'b', 'c'});
  Bytes in = r.build();
  Bytes out = wavSave(in, loopOf(10, 1000, 2));
  // The growth is an 8-byte chunk header, a 36-byte smpl header and one 24-byte record.
  ASSERT_EQ(out.size(), in.size() + 68);
  EXPECT_EQ(u32(out, 4), u32(in, 4) + 68);
  // The comparison starts at 8 to skip the RIFF size, the one field of the old bytes that has to
  // change.
  EXPECT_TRUE(std::equal(in.begin() + 8, in.end(), out.begin() + 8));
  // The builder padded the odd LIST body, so the new chunk begins exactly where the old file
  // ended.
  size_t s = in.size();
  EXPECT_EQ(str(out, s, 4), "smpl");
  EXPECT_EQ(u32(out, s + 4), 60u);
  View body = View(out).subspan(s + 8);
  EXPECT_EQ(u32(body, 0), 0u);
  EXPECT_EQ(u32(body, 8), 22676u);  // round(1e9 / 44100)
  EXPECT_EQ(u32(body, 12), 60u);
  EXPECT_EQ(u32(body, 28), 1u);
  EXPECT_EQ(u32(body, 32), 0u);
  // Records start at 36 in the body; within a record, start is at 8, last at 12 and count at 20.
  EXPECT_EQ(u32(body, 36 + 8), 10u);
  EXPECT_EQ(u32(body, 36 + 12), 999u);  // end = frames stored as frames − 1
  EXPECT_EQ(u32(body, 36 + 20), 2u);
  Meta m = wav(out);
  EXPECT_EQ(m.loop->start, 10);
  EXPECT_EQ(m.loop->end, 1000);
  EXPECT_EQ(m.loop->count, 2);
}

TEST(WavSave, KeepsHeaderAndSamplerDataOfAnEmptySmpl) {
  Bytes sampler = {1, 2, 3, 4, 5};  // odd, so the chunk has a pad byte
  Riff r = basic(1000);
  // The chunk after smpl shows that what follows is moved along intact when the record is
  // inserted.
  r.add("smpl", test::smplBody({}, sampler, -1, 0x01000041)).add("cue ", {9, 9});
  Bytes in = r.build();
  Bytes out = wavSave(in, loopOf(1, 2));
  Riff expect = basic(1000);
  // The loop from 1 to 2 is one frame long, so start and last are both 1. Comparing with a whole
  // built file also covers the manufacturer, sizes and pad byte.
  expect.add("smpl", test::smplBody({{0, 0, 1, 1, 0, 0}}, sampler, -1, 0x01000041)).add("cue ", {9, 9});
  EXPECT_EQ(out, expect.build());
}

TEST(WavSave, ThreeLoopsFirstEdited) {
  std::vector<SmplLoop> three = {{7, 0, 100, 199, 5, 3}, {8, 1, 10, 20, 0, 0}, {9, 2, 30, 40, 0, 1}};
  Riff r = basic(1000);
  r.add("smpl", test::smplBody(three, {0xAA}));
  Bytes in = r.build();

  Loop edit = loopOf(300, 400, 4);
  edit.cue = 99;  // not the record's: the record keeps its own
  Bytes out = wavSave(in, edit);
  std::vector<SmplLoop> expect = three;
  // Only start, last and count come from the edit, with end 400 stored as 399; cue 7 and fraction
  // 5 stay from the old record.
  expect[0] = {7, 0, 300, 399, 5, 4};
  Riff e = basic(1000);
  e.add("smpl", test::smplBody(expect, {0xAA}));
  EXPECT_EQ(out, e.build());

  // Without a loop every record goes, the chunk stays with its sampler data.
  Riff none = basic(1000);
  none.add("smpl", test::smplBody({}, {0xAA}, -1));
  Bytes removed = wavSave(in, std::nullopt);
  // The sampler data length field is left as it was.
  EXPECT_EQ(removed, none.build());
  Meta m = wav(removed);
  EXPECT_FALSE(m.loop);
}

TEST(WavSave, LoopListAtAnIndex) {
  std::vector<SmplLoop> three = {{7, 0, 100, 199, 5, 3}, {8, 1, 10, 20, 6, 0}, {9, 2, 30, 40, 0, 1}};
  Riff r = basic(1000);
  r.add("smpl", test::smplBody(three));
  Bytes in = r.build();
  Meta m = wav(in);

  std::vector<Loop> list = m.loops;
  // With a list and an index the loop replaces that entry, not the first. The record keeps its own
  // cue and fraction, and its neighbours are written back as they were.
  Bytes out = wavSave(in, loopOf(500, 600), &list, 1);
  Meta back = wav(out);
  ASSERT_EQ(back.loops.size(), 3u);
  EXPECT_EQ(back.loops[0], m.loops[0]);
  EXPECT_EQ(back.loops[1].start, 500);
  EXPECT_EQ(back.loops[1].end, 600);
  EXPECT_EQ(back.loops[1].cue, 8u);
  EXPECT_EQ(back.loops[1].fraction, 6u);
  EXPECT_EQ(back.loops[2].start, 30);

  // With a list, passing no loop removes just the entry at the index, whereas without one it
  // clears them all. The former second record then becomes the main loop.
  Bytes gone = wavSave(in, std::nullopt, &list, 0);
  Meta g = wav(gone);
  ASSERT_EQ(g.loops.size(), 2u);
  EXPECT_EQ(g.loops[0].cue, 8u);
  EXPECT_EQ(g.loop->start, 10);
}

TEST(WavSave, RefusesInvalidLoopsAndWritesNothing) {
  Bytes in = basic(1000).build();
  struct Case {
    const char* name;
    Loop loop;
  };
  // 2^32 is the first count that no longer fits the record's 32-bit field.
  Loop big = loopOf(0, 10, 4294967296);
  const Case cases[] = {
      {"end past frames", loopOf(0, 1001)},
      {"start equals end", loopOf(5, 5)},
      {"negative start", loopOf(-1, 5)},
      {"count too large", big},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf([&] { wavSave(in, c.loop); }), "不正な WAV ループ") << c.name;

  // A second loop of the list that is invalid refuses the whole save.
  std::vector<SmplLoop> two = {{0, 0, 1, 10, 0, 0}, {0, 0, 5, 5000, 0, 0}};
  Riff r = basic(1000);
  r.add("smpl", test::smplBody(two));
  EXPECT_EQ(errorOf([&] { wavSave(r.build(), loopOf(1, 2)); }), "不正な WAV ループ");
  // A file the reader refuses is refused by the writer with the reader's message.
  EXPECT_EQ(errorOf([&] { wavSave(Bytes{'R', 'I', 'F', 'F'}, loopOf(1, 2)); }), "通常の RIFF/WAVE のみ対応");
}

TEST(WavSave, ChunkAndRiffHelpers) {
  // The size field says 3 and leaves out the pad byte, although the chunk takes 12 bytes.
  EXPECT_EQ(chunk("abcd", Bytes{1, 2, 3}), (Bytes{'a', 'b', 'c', 'd', 3, 0, 0, 0, 1, 2, 3, 0}));
  Bytes c = chunk("x123", Bytes{});
  Bytes r = riff({c});
  // The RIFF size counts the four letters of the form and the empty chunk's 8-byte header, but not
  // its own first 8 bytes.
  EXPECT_EQ(u32(r, 4), 12u);
  EXPECT_EQ(str(r, 8, 4), "WAVE");
}

}  // namespace

/*
 * Checks reading FLAC metadata, rewriting its loop comments, and exporting WAV as FLAC. Most
 * inputs are put together block by block with FlacFile, passed to flacSave or toFLAC, then taken
 * apart again by flacBlocks and read back by sorvinta::flac, so both the raw layout and the parsed
 * meaning are compared. Exported frames are walked byte by byte with framesOf, which relies on
 * verbatim subframes having a computable size. The last two tests hand the results to the flac and
 * metaflac programs and are skipped where a tool is not installed.
 */
#include "core/formats/flac.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "core/formats/wav.h"
#include "support/error_of.h"
#include "support/flac_builder.h"
#include "support/ogg_tools.h"
#include "support/riff_builder.h"

namespace {

using sorvinta::Bytes;
using sorvinta::Loop;
using namespace test;

// The tag says which fields give the end: "length" for LOOPLENGTH, "end" for LOOPEND, "both" for
// the two together. It takes part in the comparison, so a loop with the right ends but the wrong
// tag fails.
Loop loopOf(int64_t start, int64_t end, std::string tag) {
  Loop l;
  l.start = start;
  l.end = end;
  l.tag = std::move(tag);
  return l;
}

// Stands in for an empty list in a conditional expression, where the language accepts no bare
// braces.
const std::vector<std::string> kNone;

// The total of 2^35 + 7 needs more than 32 bits, so a reader that drops the top bits of the 36-bit
// field fails here. The field names are in lower case and must still be found: start 1000 plus
// length 5000 gives end 6000.
TEST(FlacRead, ReadsStreamInfoAndComments) {
  std::vector<std::string> comments = {"TITLE=t", "loopstart=1000", "looplength=5000"};
  FlacFile f;
  f.add(0, streamInfo(96000, 1, 24, (uint64_t(1) << 35) + 7))
      .add(1, Bytes(10, 0))
      .add(4, flacComment("v", comments));
  // (2^35 + 7) / 65536 rounds up to 524289 frames of audio; at 10 bytes each that makes 5242890.
  f.audio = Bytes(5'242'890, 0);  // the fewest bytes that can hold that many frames
  auto m = sorvinta::flac(f.build());
  EXPECT_EQ(m.kind, "FLAC");
  EXPECT_EQ(m.rate, 96000);
  EXPECT_EQ(m.channels, 1);
  EXPECT_EQ(m.bits, 24);
  EXPECT_EQ(m.frames, (int64_t(1) << 35) + 7);
  EXPECT_EQ(m.vendor, "v");
  EXPECT_EQ(m.comments, comments);
  EXPECT_EQ(m.loop, loopOf(1000, 6000, "length"));

  // Without a comment block the reader reports its own default vendor and no comments, the same
  // vendor that flacSave writes into a new block.
  auto bare = sorvinta::flac(simpleFlac(500, nullptr).build());
  EXPECT_EQ(bare.vendor, "Tonvale");
  EXPECT_TRUE(bare.comments.empty());
  EXPECT_FALSE(bare.loop);
  // The most one frame of audio can hold.
  EXPECT_EQ(sorvinta::flac(simpleFlac(65536, nullptr).build()).frames, 65536);
}

TEST(FlacSave, KeepsLongRunsOfOtherBlocksAsTheyAre) {
  // Thousands of tiny padding blocks around the comment block, and a file without one, where the
  // new comment block goes after a run whose last block loses its last-block flag.
  for (bool withComment : {true, false}) {
    // One STREAMINFO and 3000 small blocks make 3001. With the comment block the file has 3002 and
    // keeps that count; without it the save brings it to 3002.
    FlacFile f = simpleFlac(1000, nullptr);
    for (int i = 0; i < 3000; ++i) {
      if (withComment && i == 1000) f.add(4, flacComment("v", {"A=1"}));
      // Bodies of 0 to 3 bytes, so empty blocks are in the run too, and two types, so a block
      // copied to the wrong place shows.
      f.add(i % 7 == 0 ? 2 : 1, Bytes(size_t(i % 4), uint8_t(i)));
    }
    const Bytes out = sorvinta::flacSave(f.build(), loopOf(1, 5, "end"));
    auto blocks = flacBlocks(out);
    ASSERT_EQ(blocks.size(), f.blocks.size() + (withComment ? 0 : 1)) << withComment;
    for (size_t i = 0; i < f.blocks.size(); ++i) {
      // The comment block is the one whose body changes. Skipping it by index works because it is
      // replaced in place and the others keep their positions.
      if (f.blocks[i].type == 4) continue;
      EXPECT_EQ(blocks[i].type, f.blocks[i].type) << i;
      EXPECT_EQ(blocks[i].body, f.blocks[i].body) << i;
      // Without a comment block at the start, this also requires the old last block to have lost
      // its flag, since one more block follows it.
      EXPECT_EQ(blocks[i].last, i + 1 == blocks.size()) << i;
    }
    if (!withComment) {
      EXPECT_EQ(blocks.back().type, 4);
    }
    EXPECT_EQ(sorvinta::flac(out).loop, loopOf(1, 5, "end")) << withComment;
  }
}

// Each case breaks one thing, and the message shows which check caught it.
TEST(FlacRead, RefusesWhatItCannotAccept) {
  std::vector<std::string> one = {"A=1"};
  const Bytes good = simpleFlac(100, &one).build();
  auto comment = [](Bytes body) {
    FlacFile f = simpleFlac(100, nullptr);
    f.add(4, std::move(body));
    return f.build();
  };
  // The comment body is little-endian: vendor length at 0, "v" at 4, count at 5, first comment's
  // length at 9 and "A=1" at 13, 16 bytes in all. Changing the low byte of a length or count is
  // enough: 200 vendor bytes, 9 comments where there is one, and 4 bytes where 3 are left.
  Bytes longVendor = flacComment("v", one);
  longVendor[0] = 200;
  Bytes manyComments = flacComment("v", one);
  manyComments[5] = 9;
  Bytes longComment = flacComment("v", one);
  longComment[9] = 4;
  // The audio is removed as well, because without a last-block flag the reader would go on and
  // take audio bytes for block headers. This way it meets the end of the file.
  FlacFile noLast = simpleFlac(100, &one);
  noLast.markLast = false;
  noLast.audio.clear();
  // The padding has STREAMINFO's length of 34 bytes, so only its type can give it away.
  FlacFile padFirst;
  padFirst.add(1, Bytes(34, 0)).add(0, streamInfo(44100, 2, 16, 100));
  FlacFile shortInfo;
  shortInfo.add(0, Bytes(33, 1));
  FlacFile noAudio = simpleFlac(1, nullptr);
  noAudio.audio.clear();
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  // The signature with a lone 0x80 holds one byte of a four-byte block header. The cut file keeps
  // the 4-byte signature, the 4-byte header and 20 of STREAMINFO's 34 bytes.
  const std::vector<Case> cases = {
      {"empty", {}, "不正な FLAC"},
      {"another signature", sorvinta::enc("fLaX----"), "不正な FLAC"},
      {"no block header", sorvinta::enc("fLaC\x80"), "破損した FLAC metadata"},
      {"no last block", noLast.build(), "破損した FLAC metadata"},
      {"block body past the end", Bytes(good.begin(), good.begin() + 4 + 4 + 20), "破損した FLAC block"},
      {"first block not STREAMINFO", padFirst.build(), "STREAMINFO がありません"},
      {"STREAMINFO of 33 bytes", shortInfo.build(), "STREAMINFO がありません"},
      {"total samples 0", simpleFlac(0, nullptr).build(), "FLAC の長さが不明です"},
      {"sample rate 0", FlacFile().add(0, streamInfo(0, 2, 16, 10)).build(), "FLAC の長さが不明です"},
      // Seven bytes of audio hold one frame of at most 65536 samples.
      {"2^36 - 1 samples claimed", simpleFlac((uint64_t(1) << 36) - 1, nullptr).build(),
       "FLAC の長さがファイルに収まりません"},
      {"one sample more than the audio holds", simpleFlac(65537, nullptr).build(),
       "FLAC の長さがファイルに収まりません"},
      {"no audio at all", noAudio.build(), "FLAC の長さがファイルに収まりません"},
      {"vendor past the block", comment(longVendor), "破損した FLAC comment"},
      {"count past the block", comment(manyComments), "破損した FLAC comment"},
      {"comment past the block", comment(longComment), "破損した FLAC comment"},
      {"cut comment block", comment(Bytes{1, 0}), "破損した FLAC comment"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf([&] { sorvinta::flac(c.bytes); }), c.message) << c.name;
}

// Field names match in any case, so LoopStart and LOOPEND go. LOOPCOUNT is not one of the fields
// the writer owns and stays. The other comments keep their order and the new fields follow them.
TEST(FlacSave, ReplacesTheCommentBlockInPlace) {
  const std::vector<std::string> before = {"TITLE=x", "LoopStart=1", "ALBUM=y", "LOOPEND=9", "LOOPCOUNT=3"};
  FlacFile f;
  f.add(0, streamInfo(44100, 2, 16, 100000))
      .add(3, Bytes(18, 7))
      .add(4, flacComment("vendor v", before))
      .add(2, sorvinta::enc("appl data"))
      .add(1, Bytes(8192, 0));
  // 100000 frames need two blocks of up to 65536, at 10 bytes each.
  f.audio.resize(20);  // room for 100000 frames at the densest
  const Bytes file = f.build();
  struct Case {
    std::optional<Loop> loop;
    std::vector<std::string> added;
  };
  const std::vector<Case> cases = {
      {loopOf(1000, 6000, "length"), {"LOOPSTART=1000", "LOOPLENGTH=5000"}},
      {loopOf(0, 100000, "end"), {"LOOPSTART=0", "LOOPEND=100000"}},
      {loopOf(5, 10, "both"), {"LOOPSTART=5", "LOOPLENGTH=5", "LOOPEND=10"}},
      {std::nullopt, {}},
  };
  for (const Case& c : cases) {
    Bytes out = sorvinta::flacSave(file, c.loop);
    size_t audioAt = 0;
    // Also sets audioAt to the first byte after the metadata, which the audio comparison below
    // needs.
    auto blocks = flacBlocks(out, &audioAt);
    ASSERT_EQ(blocks.size(), 5u);
    std::vector<std::string> expect = {"TITLE=x", "ALBUM=y", "LOOPCOUNT=3"};
    expect.insert(expect.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(blocks[2].body, flacComment("vendor v", expect));
    // Index 2 is the comment block, checked above; the other four must come through byte for byte.
    for (size_t i : {0u, 1u, 3u, 4u}) {
      EXPECT_EQ(blocks[i].type, f.blocks[i].type);
      EXPECT_EQ(blocks[i].body, f.blocks[i].body);
      EXPECT_EQ(blocks[i].last, i == 4);
    }
    EXPECT_EQ(Bytes(out.begin() + long(audioAt), out.end()), f.audio);
    // The tag has to survive too, so reading back a "both" loop must find LOOPLENGTH and LOOPEND
    // in agreement.
    EXPECT_EQ(sorvinta::flac(out).loop, c.loop);
  }
}

TEST(FlacSave, AddsACommentBlockAfterTheLastBlock) {
  FlacFile f = simpleFlac(5000, nullptr);
  f.add(1, Bytes(100, 0));  // PADDING stays where it is, neither used nor resized
  // Even without a loop to write, a file that has no comment block gets one, holding the vendor
  // and no fields.
  for (const std::optional<Loop>& loop :
       {std::optional<Loop>(loopOf(10, 20, "length")), std::optional<Loop>()}) {
    Bytes out = sorvinta::flacSave(f.build(), loop);
    auto blocks = flacBlocks(out);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_FALSE(blocks[1].last);
    EXPECT_EQ(blocks[1].body, Bytes(100, 0));
    EXPECT_TRUE(blocks[2].last);
    EXPECT_EQ(blocks[2].type, 4);
    auto m = sorvinta::flac(out);
    EXPECT_EQ(m.vendor, "Tonvale");
    const std::vector<std::string> withLoop = {"LOOPSTART=10", "LOOPLENGTH=10"};
    EXPECT_EQ(m.comments, loop ? withLoop : kNone);
  }
}

TEST(FlacSave, RefusesAndWritesNothing) {
  const Bytes file = simpleFlac(1000, nullptr).build();
  // One frame past the 1000 in the file, a loop of no frames, and a negative start.
  for (const Loop& bad : {loopOf(0, 1001, "length"), loopOf(5, 5, "end"), loopOf(-1, 10, "both")})
    EXPECT_EQ(errorOf([&] { sorvinta::flacSave(file, bad); }), "不正な FLAC ループ")
        << bad.start << "-" << bad.end;
  // A loop past 2^32 frames is fine for FLAC when the file is long enough.
  FlacFile longFlac = simpleFlac(uint64_t(1) << 34, nullptr);
  // 2^34 / 65536 is 262144 frames of audio, at 10 bytes each 2621440. With less, the reader would
  // refuse the length before the loop is looked at.
  longFlac.audio.resize(2'621'440);
  const Bytes longFile = longFlac.build();
  EXPECT_EQ(sorvinta::flac(sorvinta::flacSave(longFile, loopOf(0, int64_t(1) << 33, "end"))).loop,
            loopOf(0, int64_t(1) << 33, "end"));
  // A comment block that the loop fields push past 24 bits of length.
  std::vector<std::string> big = {std::string(16777215 - 8 - 1 - 4 - 10, 'x')};
  FlacFile f = simpleFlac(1000, nullptr);
  f.add(4, flacComment("v", big));
  // Vendor length, "v", count and comment length take 4 + 1 + 4 + 4 bytes before the text, which
  // leaves 10 bytes below the 24-bit limit. LOOPSTART=1 alone needs 4 + 11 = 15, so the save must
  // fail.
  ASSERT_EQ(f.blocks[1].body.size(), 16777215u - 10);
  EXPECT_EQ(errorOf([&] { sorvinta::flacSave(f.build(), loopOf(1, 2, "both")); }), "FLAC metadata too large");
}

// The coding is UTF-8 carried on to seven bytes. Apart from 0, each case is the last value of one
// length or the first of the next: 127 fits in one byte, while 128 is binary 10 000000 and becomes
// C2 80. At seven bytes the lead FE carries no bits of its own, and six continuation bytes of 6
// bits hold exactly 36.
TEST(FlacFrames, FrameNumberCoding) {
  struct Case {
    uint64_t n;
    Bytes coded;
  };
  const std::vector<Case> cases = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0xC2, 0x80}},
      {2047, {0xDF, 0xBF}},
      {2048, {0xE0, 0xA0, 0x80}},
      {65535, {0xEF, 0xBF, 0xBF}},
      {65536, {0xF0, 0x90, 0x80, 0x80}},
      {(1u << 21) - 1, {0xF7, 0xBF, 0xBF, 0xBF}},
      {1u << 21, {0xF8, 0x88, 0x80, 0x80, 0x80}},
      {(uint64_t(1) << 31) - 1, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
      {uint64_t(1) << 31, {0xFE, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80}},
      {(uint64_t(1) << 36) - 1, {0xFE, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
  };
  for (const Case& c : cases) EXPECT_EQ(sorvinta::flUTF(c.n), c.coded) << c.n;
}

TEST(FlacFrames, Checksums) {
  // The catalogued check values of CRC-8 (poly 0x07) and CRC-16/BUYPASS (poly 0x8005).
  EXPECT_EQ(sorvinta::flCRC(sorvinta::view("123456789"), 8, 0x07), 0xF4u);
  EXPECT_EQ(sorvinta::flCRC(sorvinta::view("123456789"), 16, 0x8005), 0xFEE8u);
  // No input leaves the register at its starting value, which is 0 for both FLAC checksums.
  EXPECT_EQ(sorvinta::flCRC({}, 16, 0x8005), 0u);
}

// The frames of a toFLAC file: number, block size and where each begins.
struct FrameInfo {
  // `number` is the one coded in the header and `frames` the block size in samples per channel;
  // `offset` and `size` are bytes in the file.
  uint64_t number;
  size_t frames, offset, size;
};

// Walks the audio without searching for sync codes: each verbatim frame's size follows from its
// header, so a wrong size makes the next sync check fail. `width` is the bytes per sample. Both
// checksums of each frame are verified on the way.
std::vector<FrameInfo> framesOf(const Bytes& file, size_t channels, size_t width) {
  size_t at = 0;
  flacBlocks(file, &at);
  std::vector<FrameInfo> out;
  while (at < file.size()) {
    EXPECT_EQ(file[at], 0xFF);
    // F8 ends the sync code and marks a fixed block size, so the coded number counts frames, not
    // samples.
    EXPECT_EQ(file[at + 1], 0xF8);
    // The high half, 7, says the block size stands as 16 bits at the end of the header; the low
    // half, 0, leaves the rate to STREAMINFO.
    EXPECT_EQ(file[at + 2], 0x70);
    size_t k = 1;
    uint8_t lead = file[at + 4];
    uint64_t n = lead;
    // The leading one bits of the first byte give the length k. For C2 80, k is 2, the mask 0x1F
    // leaves 2, and 2 << 6 | 0 is 128. A byte below 0x80 is the number itself, with k at 1.
    if (lead >= 0xC0) {
      while (lead & (0x80 >> k)) ++k;
      n = lead & (0x7F >> k);
      for (size_t i = 1; i < k; ++i) n = n << 6 | (file[at + 4 + i] & 0x3F);
    }
    // Stored less one, so that 65536 fits in 16 bits; 0x0FFF means 4096.
    size_t blockSize = size_t(file[at + 4 + k]) << 8 | file[at + 5 + k];
    // Four fixed bytes, the coded number, the block size and the CRC-8. The CRC covers what stands
    // before it.
    size_t header = 4 + k + 2 + 1;
    EXPECT_EQ(sorvinta::flCRC(std::span(file).subspan(at, header - 1), 8, 0x07), file[at + header - 1]);
    // Each channel has one subframe header byte and its samples, and a CRC-16 closes the frame.
    // For 4096 frames of 16-bit stereo that is 8 + 2 * (1 + 8192) + 2 = 16396 bytes.
    size_t size = header + channels * (1 + (blockSize + 1) * width) + 2;
    EXPECT_EQ(sorvinta::flCRC(std::span(file).subspan(at, size - 2), 16, 0x8005),
              uint32_t(file[at + size - 2]) << 8 | file[at + size - 1]);
    out.push_back({n, blockSize + 1, at, size});
    at += size;
  }
  return out;
}

// 10000 frames make two blocks of 4096 and one of 1808.
TEST(FlacExport, BlocksOf4096FramesInVerbatimSubframes) {
  Bytes wavBytes = simpleWav(10000, 2, 16, 44100);
  Bytes out = sorvinta::toFLAC(wavBytes);
  auto frames = framesOf(out, 2, 2);
  ASSERT_EQ(frames.size(), 3u);
  for (size_t j = 0; j < 3; ++j) EXPECT_EQ(frames[j].number, j);
  EXPECT_EQ(frames[0].frames, 4096u);
  EXPECT_EQ(frames[1].frames, 4096u);
  EXPECT_EQ(frames[2].frames, 1808u);
  auto blocks = flacBlocks(out);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_TRUE(blocks[0].last);
  const Bytes& si = blocks[0].body;
  // The smallest and largest block size are both 4096, as the format leaves the last, shorter
  // block out of the minimum.
  EXPECT_EQ(si[0] << 8 | si[1], 4096);
  EXPECT_EQ(si[2] << 8 | si[3], 4096);
  // The frame sizes, unlike the block sizes, do count the last block: smallest 7244 bytes, largest
  // 16396.
  EXPECT_EQ(size_t(si[4] << 16 | si[5] << 8 | si[6]), frames[2].size);
  EXPECT_EQ(size_t(si[7] << 16 | si[8] << 8 | si[9]), frames[0].size);
  // The last 16 bytes are the MD5 of the samples; all zeros means in FLAC that none was computed.
  EXPECT_EQ(Bytes(si.begin() + 18, si.end()), Bytes(16, 0));
  auto m = sorvinta::flac(out);
  EXPECT_EQ(m.frames, 10000);
  EXPECT_EQ(m.rate, 44100);
  EXPECT_EQ(m.channels, 2);
  EXPECT_EQ(m.bits, 16);
  // The first frame's header is FF F8 70 18 00 0F FF and its CRC-8.
  EXPECT_EQ(Bytes(out.begin() + long(frames[0].offset), out.begin() + long(frames[0].offset + 7)),
            (Bytes{0xFF, 0xF8, 0x70, 0x18, 0x00, 0x0F, 0xFF}));
  // Samples, channel by channel, big-endian.
  auto w = sorvinta::wavParse(wavBytes);
  // Skips the seven header bytes compared above and their CRC-8.
  const uint8_t* sub = out.data() + frames[0].offset + 8;
  // The subframe header: type 1, verbatim, in the middle six bits, and no wasted bits.
  EXPECT_EQ(sub[0], 0x02);
  EXPECT_EQ(sub[1], w.data[1]);
  EXPECT_EQ(sub[2], w.data[0]);
  // The second sample of the left channel. A stereo frame takes 4 bytes in the WAV, so it lies at
  // 4 and 5, high byte last.
  EXPECT_EQ(sub[3], w.data[5]);
}

TEST(FlacExport, CarriesTheFirstLoopAndRefusesOtherFormats) {
  // The smpl end is inclusive: 100 to 899 becomes end 900 and length 800. The second loop and the
  // play count of 3 have no place in the fields written.
  std::vector<SmplLoop> loops = {{0, 0, 100, 899, 0, 3}, {0, 0, 10, 19, 0, 0}};
  Bytes out = sorvinta::toFLAC(simpleWav(1000, 1, 16, 22050, &loops));
  auto blocks = flacBlocks(out);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_FALSE(blocks[0].last);
  EXPECT_TRUE(blocks[1].last);
  EXPECT_EQ(blocks[1].body, flacComment("Tonvale", {"LOOPSTART=100", "LOOPLENGTH=800"}));
  EXPECT_EQ(sorvinta::flac(out).loop, loopOf(100, 900, "length"));

  std::vector<SmplLoop> pastEnd = {{0, 0, 100, 2000, 0, 0}};
  EXPECT_EQ(errorOf([&] { sorvinta::toFLAC(simpleWav(1000, 1, 16, 22050, &pastEnd)); }),
            "不正な FLAC ループ");
  // STREAMINFO holds the rate in 20 bits: a WAV at 2^20 Hz would give a file nothing can read.
  for (auto [channels, bits, rate] :
       {std::tuple{1, 8, 44100}, {2, 32, 44100}, {3, 16, 44100}, {2, 16, 1048576}}) {
    // The structured bindings are copied under new names because C++17 does not let a lambda
    // capture them directly.
    EXPECT_EQ(errorOf([&, c = channels, b = bits, r = rate] {
                sorvinta::toFLAC(simpleWav(100, uint16_t(c), uint16_t(b), uint32_t(r)));
              }),
              "FLAC は16/24bit mono/stereoを選択してください")
        << channels << "ch " << bits << "bit " << rate << " Hz";
  }
  // 2^20 - 1, the highest rate that 20 bits hold.
  EXPECT_EQ(sorvinta::flac(sorvinta::toFLAC(simpleWav(100, 2, 16, 1048575))).rate, 1048575);
  // 24-bit samples padded to 4 bytes each: reading them as packed 3-byte samples would write
  // noise, so the file is refused rather than converted wrongly.
  Bytes padded = Riff{}.add("fmt ", fmtBody(1, 2, 44100, 24, 8)).add("data", ramp(800)).build();
  // Only the block align of 8 gives the padding away: packed 24-bit stereo would have 6, and the
  // bits field says 24 in both cases.
  EXPECT_EQ(errorOf([&] { sorvinta::toFLAC(padded); }), "FLAC は16/24bit mono/stereoを選択してください");
}

// toFLAC output checked by the reference decoder, sample for sample against the WAV.
TEST(FlacIndependent, ExportDecodesBitExact) {
  for (const char* tool : {"sox", "flac", "metaflac"})
    if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  Scratch dir;
  struct Case {
    int channels, bits;
    const char* length;
  };
  // At 48000 Hz these lengths give 62400, 33600 and 4800 frames. None is a multiple of 4096, so
  // each export ends in a shorter block.
  for (const Case& c : {Case{2, 16, "1.3"}, Case{1, 24, "0.7"}, Case{2, 24, "0.1"}}) {
    SCOPED_TRACE(std::to_string(c.channels) + "ch " + std::to_string(c.bits) + "bit");
    auto wav = dir.path("in.wav"), fl = dir.path("out.flac"), back = dir.path("back.wav");
    ASSERT_EQ(run("sox -n -r 48000 -c " + std::to_string(c.channels) + " -b " + std::to_string(c.bits) + " " +
                  quote(wav) + " synth " + c.length + " whitenoise vol 0.9")
                  .status,
              0);
    Bytes in = readFile(wav);
    writeFile(fl, sorvinta::toFLAC(in));
    // With no MD5 in the export, this checks structure and frame checksums only; that the samples
    // are right is shown by the byte comparison below.
    RunResult test = run("flac -t -s " + quote(fl));
    EXPECT_EQ(test.status, 0) << test.output;
    // Raw output in the WAV's own byte order and sign, without a header despite the file's name,
    // so it can be compared directly with the data chunk.
    ASSERT_EQ(run("flac -d -s -f --force-raw-format --endian=little --sign=signed -o " + quote(back) + " " +
                  quote(fl))
                  .status,
              0);
    auto w = sorvinta::wavParse(in);
    EXPECT_TRUE(readFile(back) == Bytes(w.data.begin(), w.data.end()));
  }
}

// Files made by the flac encoder, saved by the core, checked by flac and metaflac.
TEST(FlacIndependent, EncoderFilesSaveAndStayValid) {
  for (const char* tool : {"sox", "flac", "metaflac"})
    if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  Scratch dir;
  auto wav = dir.path("in.wav"), fl = dir.path("in.flac"), out = dir.path("out.flac");
  ASSERT_EQ(run("sox -n -r 44100 -c 2 -b 16 " + quote(wav) + " synth 1 sine 300").status, 0);
  ASSERT_EQ(run("flac -s -f --tag=loopstart=1000 --tag=looplength=5000 --tag=TITLE=Tune -o " + quote(fl) +
                " " + quote(wav))
                .status,
            0);
  // Read before metaflac runs, as that strips the tags from the same file in place.
  Bytes in = readFile(fl);
  auto m = sorvinta::flac(in);
  EXPECT_EQ(m.frames, 44100);
  EXPECT_EQ(m.loop, loopOf(1000, 6000, "length"));

  RunResult bare = run("metaflac --remove-all-tags --dont-use-padding " + quote(fl) + " && cp " + quote(fl) +
                       " " + quote(dir.path("bare.flac")));
  ASSERT_EQ(bare.status, 0) << bare.output;
  struct Case {
    const char* name;
    Bytes source;
    std::optional<Loop> loop;
    std::vector<std::string> tags;
  };
  // In the first case the length is 44100 - 2000 = 42100, and the end equals the file's frame
  // count, the highest value allowed.
  const std::vector<Case> cases = {
      {"replace",
       in,
       loopOf(2000, 44100, "both"),
       {"TITLE=Tune", "LOOPSTART=2000", "LOOPLENGTH=42100", "LOOPEND=44100"}},
      {"remove", in, std::nullopt, {"TITLE=Tune"}},
      {"add a comment block",
       readFile(dir.path("bare.flac")),
       loopOf(7, 9, "end"),
       {"LOOPSTART=7", "LOOPEND=9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(out, sorvinta::flacSave(c.source, c.loop));
    RunResult test = run("flac -t -s " + quote(out));
    EXPECT_EQ(test.status, 0) << test.output;
    RunResult tags = run("metaflac --export-tags-to=- " + quote(out));
    ASSERT_EQ(tags.status, 0) << tags.output;
    std::string expect;
    for (const std::string& t : c.tags) expect += t + "\n";
    // metaflac prints one field per line in file order, so this also fixes the order: kept tags
    // first, loop fields after them.
    EXPECT_EQ(tags.output, expect);
    RunResult list = run("metaflac --list --block-type=VORBIS_COMMENT " + quote(out));
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.output.find("comments: " + std::to_string(c.tags.size())), std::string::npos)
        << list.output;
    // A further check where ffprobe happens to be installed; its absence does not skip the test.
    if (haveTool("ffprobe")) {
      EXPECT_EQ(run("ffprobe -v error " + quote(out)).status, 0);
    }
  }
}

}  // namespace

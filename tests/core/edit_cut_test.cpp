// Cut and trim of WAV files made by sox (8/16/24/32-bit, mono and stereo, several loops), and of
// decoded audio into a float WAV. What the core writes is read back by libsndfile; the kept
// sample bytes are compared with the source's own bytes, split by the tests' chunk walker.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

#include "core/edit/edit.h"
#include "core/edit/float_wav.h"
#include "core/formats/wav.h"
#include "support/error_of.h"
#include "support/ogg_tools.h"
#include "support/riff_builder.h"
#include "support/wav_fixture.h"

namespace {

using sorvinta::Bytes;
using sorvinta::EditResult;
using test::errorOf;

// Cuts a frame range out of audio, or keeps just that range, and checks the samples, loops and
// chunks of the resulting WAV. cutWavBytes runs over sox files of several formats with a table of
// cuts, cutOggToWav and fxO over a synthetic decoded ramp, and cutRanges and cutLoops are checked
// alone. Positions are frames with exclusive ends, while the smpl chunk stores the last frame
// included, so 2999 in kLoops is expected as 3000.
struct Expect {
  int64_t start, end, count, type;
};

// Three loops: the first with a play count, the second with a cue id and fraction that a cut
// resets, the third short.
const std::vector<test::SmplLoop> kLoops = {
    {0, 0, 500, 2999, 0, 2}, {7, 1, 1500, 1799, 3, 0}, {0, 0, 2200, 2399, 0, 5}};
constexpr int kFrames = 4000;

// A sox file with a smpl chunk (and sampler data), a cue list, an INFO list, an adtl list and
// a JUNK chunk around its own chunks.
Bytes fixture(const test::Scratch& s, int bits, int channels, bool isFloat = false) {
  Bytes sox = test::soxWav(s.dir, bits, channels, kFrames, isFloat);
  test::Riff r;
  r.chunks = test::riffParts(sox);
  // Five is an odd size, so the chunk takes a pad byte in the file that is not part of its body.
  r.add("JUNK", Bytes(5, 0));
  // The four bytes after the loops are sampler data, which a cut must drop and name.
  r.add("smpl", test::smplBody(kLoops, Bytes{1, 2, 3, 4}));
  r.add("cue ", Bytes(28, 1));
  // The INAM size of 3 counts two letters and the terminator; the fourth byte is padding, for a
  // body of 16 bytes in all.
  r.add("LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 3, 0, 0, 0, 'a', 'b', 0, 0});
  r.add("LIST", Bytes{'a', 'd', 't', 'l'});
  return r.build();
}

// The range runs from a up to but not including b, and keep tells whether it is what stays or what
// goes. The loops are in file order, with those that vanish left out.
struct CutCase {
  const char* name;
  int64_t a, b;
  bool keep;
  std::vector<Expect> loops;
};

// In the first case, deleting 1000 to 2000 takes 1000 frames out of the loop 500 to 3000, giving
// 500 to 2000; the loop 1500 to 1800 goes, and 2200 to 2400 slides down to 1200 to 1400. Keeping
// frame 2999 alone turns the first loop into 0 to 1, while the other two end before it.
const CutCase kCuts[] = {
    // The loop holds the cut range: it shortens; a loop inside the range goes.
    {"delete inside loop", 1000, 2000, false, {{500, 2000, 2, 0}, {1200, 1400, 5, 0}}},
    // The cut range holds IN: IN moves to the cut point.
    {"delete over IN", 400, 600, false, {{400, 2800, 2, 0}, {1300, 1600, 0, 1}, {2000, 2200, 5, 0}}},
    {"keep middle", 1000, 2000, true, {{0, 1000, 2, 0}, {500, 800, 0, 1}}},
    {"delete head", 0, 100, false, {{400, 2900, 2, 0}, {1400, 1700, 0, 1}, {2100, 2300, 5, 0}}},
    {"delete tail", 2300, 4000, false, {{500, 2300, 2, 0}, {1500, 1800, 0, 1}, {2200, 2300, 5, 0}}},
    {"keep one frame", 2999, 3000, true, {{0, 1, 2, 0}}},
};

struct Format {
  int bits, channels;
  bool isFloat;
};
const Format kFormats[] = {{8, 1, false},  {16, 2, false}, {24, 1, false},
                           {24, 2, false}, {32, 2, false}, {32, 1, true}};

TEST(CutWav, KeepsTheSourceBytesAndMovesTheLoops) {
  test::Scratch s;
  for (const Format& fm : kFormats) {
    const Bytes src = fixture(s, fm.bits, fm.channels, fm.isFloat);
    ASSERT_FALSE(src.empty());
    const auto srcParts = test::riffParts(src);
    const Bytes srcData = test::partBody(srcParts, "data");
    // One frame in bytes: 24-bit stereo takes 6. Offsets are multiplied by this so that the copies
    // below start and end between frames.
    const size_t align = size_t(fm.channels * fm.bits / 8);
    ASSERT_EQ(srcData.size(), kFrames * align);
    for (const CutCase& c : kCuts) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(fm.bits) + "-bit " +
                   std::to_string(fm.channels) + "ch");
      const EditResult r = sorvinta::cutWavBytes(src, double(c.a), double(c.b), c.keep);
      // For the range 1000 to 2000 this is 1000 frames when keeping and 3000 when deleting.
      const int64_t n = c.keep ? c.b - c.a : kFrames - (c.b - c.a);
      EXPECT_EQ(r.frames, n);

      // Kept samples are the source's bytes, in order.
      Bytes want;
      if (c.keep) {
        want.assign(srcData.begin() + c.a * long(align), srcData.begin() + c.b * long(align));
      } else {
        want.assign(srcData.begin(), srcData.begin() + c.a * long(align));
        want.insert(want.end(), srcData.begin() + c.b * long(align), srcData.end());
      }
      const auto parts = test::riffParts(r.bytes);
      EXPECT_TRUE(test::partBody(parts, "data") == want);

      // Stop on a different count, since the loop below indexes both lists.
      ASSERT_EQ(r.loops.size(), c.loops.size());
      for (size_t i = 0; i < c.loops.size(); ++i) {
        EXPECT_EQ(r.loops[i].start, c.loops[i].start) << i;
        EXPECT_EQ(r.loops[i].end, c.loops[i].end) << i;
        EXPECT_EQ(r.loops[i].count, c.loops[i].count) << i;
        EXPECT_EQ(r.loops[i].type, c.loops[i].type) << i;
        // The cue chunk is not carried over, so a loop may not keep an id that points into it.
        EXPECT_EQ(r.loops[i].cue, 0u) << i;
        EXPECT_EQ(r.loops[i].fraction, 0u) << i;
      }

      // libsndfile reads the file with the new length and loops.
      const test::SndRead back = test::sndRead(s.dir, r.bytes);
      ASSERT_TRUE(back.ok) << back.error;
      EXPECT_EQ(back.frames, n);
      EXPECT_EQ(back.channels, fm.channels);
      ASSERT_EQ(back.loops.size(), c.loops.size());
      for (size_t i = 0; i < c.loops.size(); ++i) {
        EXPECT_EQ(back.loops[i].start, unsigned(c.loops[i].start)) << i;
        EXPECT_EQ(back.loops[i].end, unsigned(c.loops[i].end)) << i;
        EXPECT_EQ(back.loops[i].count, unsigned(c.loops[i].count)) << i;
      }

      // The smpl header is the source's but for the loop count and sampler data size; the
      // chunks a cut cannot invalidate are copied, the cue and adtl lists are named.
      const Bytes smpl = test::partBody(parts, "smpl");
      const Bytes srcSmpl = test::partBody(srcParts, "smpl");
      // The header takes 36 bytes and each loop 24, so two loops give 84, with no room for the
      // four bytes of sampler data.
      ASSERT_EQ(smpl.size(), 36 + 24 * c.loops.size());
      // Byte 28 holds the loop count and byte 32 the sampler data size, so the comparison stops
      // before them.
      EXPECT_TRUE(std::equal(smpl.begin(), smpl.begin() + 28, srcSmpl.begin()));
      EXPECT_EQ(sorvinta::u32(smpl, 28), c.loops.size());
      EXPECT_EQ(sorvinta::u32(smpl, 32), 0u);
      EXPECT_EQ(test::partBody(parts, "fmt "), test::partBody(srcParts, "fmt "));
      EXPECT_EQ(test::partBody(parts, "JUNK"), Bytes(5, 0));
      EXPECT_EQ(test::partBody(parts, "LIST"), test::partBody(srcParts, "LIST"));  // the INFO list
      EXPECT_TRUE(test::partBody(parts, "cue ").empty());
      // Where a format has a fact chunk, its first field is the frame count per channel and must
      // follow the cut.
      if (!test::partBody(srcParts, "fact").empty()) {
        EXPECT_EQ(sorvinta::u32(test::partBody(parts, "fact"), 0), uint32_t(n));
      }
      // The names come in the order of the source's chunks. LIST stands for the adtl list; the
      // INFO list has the same id but was found kept above.
      EXPECT_EQ(r.dropped, (std::vector<std::string>{"smpl 追加データ", "cue ", "LIST"}));
    }
  }
}

TEST(CutWav, ChunksInTheirOrderAndNothingDroppedWhenNothingIsForeign) {
  // A plain file: the result has exactly its chunks, in its order, and drops nothing.
  const std::vector<test::SmplLoop> loops = {{0, 0, 10, 19, 0, 0}};
  test::Riff r;
  // With smpl ahead of data, a writer that put it at the end would be caught by the order checks.
  r.add("fmt ", test::fmtBody(1, 2, 44100, 16))
      .add("smpl", test::smplBody(loops))
      .add("data", test::ramp(4 * 100));
  const EditResult e = sorvinta::cutWavBytes(r.build(), 50, 60, false);
  const auto parts = test::riffParts(e.bytes);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].id, "fmt ");
  EXPECT_EQ(parts[1].id, "smpl");
  EXPECT_EQ(parts[2].id, "data");
  EXPECT_TRUE(e.dropped.empty());
  EXPECT_EQ(e.frames, 90);
}

TEST(CutWav, RefusalsChangeNothing) {
  const std::vector<test::SmplLoop> ok = {{0, 0, 10, 19, 0, 0}};
  const std::vector<test::SmplLoop> beyond = {{0, 0, 10, 100, 0, 0}};  // end 101 > 100 frames
  // With 16-bit stereo, 400 data bytes are 100 frames; dataChunks repeats the data chunk, extra
  // adds bytes to each one, and fact is left out when null.
  auto file = [](const Bytes& fmt, const std::vector<test::SmplLoop>& loops, int dataChunks, size_t extra,
                 const Bytes* fact = nullptr) {
    test::Riff r;
    r.add("fmt ", fmt).add("smpl", test::smplBody(loops));
    if (fact) r.add("fact", *fact);
    for (int i = 0; i < dataChunks; ++i) r.add("data", test::ramp(4 * 100 + extra));
    return r.build();
  };
  const Bytes pcm = test::fmtBody(1, 2, 44100, 16);
  Bytes badTail = test::fmtExtensible(2, 44100, 16, 16, 1);
  // The body has 40 bytes, the last 16 being the sub-format GUID. One flipped bit at its very end
  // leaves the format code intact but breaks the fixed tail.
  badTail[39] ^= 1;
  Bytes shortExt = test::fmtExtensible(2, 44100, 16, 16, 1);
  shortExt[16] = 20;                                             // extension size below 22
  const Bytes ext12 = test::fmtExtensible(2, 44100, 16, 16, 2);  // sub-format neither PCM nor float
  // A fact chunk needs four bytes for its frame count.
  const Bytes shortFact = {1, 2};
  const std::string ranges = "削除する範囲と残す範囲を確認してください";
  // A range must be whole numbers within the file, end after it starts, and leave something on
  // both sides, so covering all 100 frames fails whether they are kept or deleted. The padded case
  // gives 16-bit stereo a frame size of 8 instead of 4; its 400 extra bytes make 800, again 100
  // frames, so the data size still fits.
  struct Case {
    const char* name;
    Bytes bytes;
    double a, b;
    bool keep;
    std::string message;
  } cases[] = {
      {"delete all", file(pcm, ok, 1, 0), 0, 100, false, ranges},
      {"keep all", file(pcm, ok, 1, 0), 0, 100, true, ranges},
      {"empty range", file(pcm, ok, 1, 0), 30, 30, false, ranges},
      {"reversed", file(pcm, ok, 1, 0), 40, 30, true, ranges},
      {"past the end", file(pcm, ok, 1, 0), 30, 101, false, ranges},
      {"negative", file(pcm, ok, 1, 0), -1, 30, false, ranges},
      {"fraction", file(pcm, ok, 1, 0), 1.5, 30, false, ranges},
      {"not a number", file(pcm, ok, 1, 0), NAN, 30, false, ranges},
      {"extensible tail", file(badTail, ok, 1, 0), 10, 20, false, "非対応の拡張 WAV 形式"},
      {"extensible size", file(shortExt, ok, 1, 0), 10, 20, false, "非対応の拡張 WAV 形式"},
      {"extensible sub-format", file(ext12, ok, 1, 0), 10, 20, false, "非対応の拡張 WAV 形式"},
      {"two data chunks", file(pcm, ok, 2, 0), 10, 20, false, "非対応の WAV データ構造"},
      {"partial frame", file(pcm, ok, 1, 2), 10, 20, false, "非対応の WAV データ構造"},
      {"padded samples", file(test::fmtBody(1, 2, 44100, 16, 8), ok, 1, 400), 10, 20, false,
       "非対応の WAV データ構造"},
      {"invalid loop", file(pcm, beyond, 1, 0), 10, 20, false, "既存ループが不正です。先に修正してください"},
      {"short fact", file(pcm, ok, 1, 0, &shortFact), 10, 20, false, "不正な fact チャンク"},
  };
  // The damaged files get a valid range, so their messages come from the file checks and not from
  // the range check.
  for (const Case& c : cases) {
    const Bytes before = c.bytes;
    EXPECT_EQ(errorOf([&] { sorvinta::cutWavBytes(c.bytes, c.a, c.b, c.keep); }), c.message) << c.name;
    EXPECT_EQ(c.bytes, before) << c.name;
  }
}

// Decoded audio of another kind: a stereo ramp at 22050 Hz.
struct Decoded {
  std::vector<float> l, r;
  sorvinta::AudioView view;
  sorvinta::Meta meta;
  explicit Decoded(int64_t frames, int channels = 2) : l(size_t(frames)), r(size_t(frames)) {
    for (int64_t i = 0; i < frames; ++i) {
      // The left channel rises from -0.5 and the right falls from 0 towards -1/3, so a shifted
      // frame or swapped channels would change the values.
      l[size_t(i)] = float(i) / float(frames) - 0.5f;
      r[size_t(i)] = -float(i) / float(frames * 3);
    }
    // View and meta agree on rate, length and channel count; the refusal test breaks that
    // agreement.
    view.rate = 22050;
    view.frames = frames;
    view.channels = {l};
    if (channels == 2) view.channels.push_back(r);
    meta.kind = "OGG";
    meta.rate = 22050;
    meta.frames = frames;
    meta.channels = channels;
  }
};

TEST(CutDecoded, FloatWavWithTheLoopAndCountZero) {
  test::Scratch s;
  Decoded d(3000);
  sorvinta::Loop loop;
  loop.start = 500;
  loop.end = 2500;
  loop.count = 3;
  loop.type = 1;
  // The middle 1000 of 3000 frames go, so the loop 500 to 2500 now ends at 1500. Its count of 3
  // and type of 1 both fall to 0.
  const EditResult r = sorvinta::cutOggToWav(d.meta, loop, &d.view, 1000, 2000, false);
  EXPECT_EQ(r.frames, 2000);
  EXPECT_EQ(r.dropped, std::vector<std::string>{"元形式のメタデータ（ループ以外）"});
  ASSERT_EQ(r.loops.size(), 1u);
  EXPECT_EQ(r.loops[0].start, 500);
  EXPECT_EQ(r.loops[0].end, 1500);
  EXPECT_EQ(r.loops[0].count, 0);
  EXPECT_EQ(r.loops[0].type, 0);

  const test::SndRead back = test::sndRead(s.dir, r.bytes);
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(back.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  EXPECT_EQ(back.frames, 2000);
  EXPECT_EQ(back.rate, 22050);
  ASSERT_EQ(back.loops.size(), 1u);
  EXPECT_EQ(back.loops[0].start, 500u);
  EXPECT_EQ(back.loops[0].end, 1500u);
  EXPECT_EQ(back.loops[0].count, 0u);
  // Every kept sample exactly as decoded, frames after the cut moved up by 1000.
  for (int64_t i = 0; i < 2000; ++i) {
    const size_t from = size_t(i < 1000 ? i : i + 1000);
    ASSERT_EQ(float(back.samples[size_t(2 * i)]), d.l[from]) << i;
    ASSERT_EQ(float(back.samples[size_t(2 * i + 1)]), d.r[from]) << i;
  }
  const auto parts = test::riffParts(r.bytes);
  EXPECT_EQ(sorvinta::u32(test::partBody(parts, "fact"), 0), 2000u);
}

TEST(CutDecoded, WholeRenderingKeepsTheCount) {
  test::Scratch s;
  Decoded d(1000, 1);
  sorvinta::Loop loop;
  loop.start = 10;
  loop.end = 1000;
  loop.count = 4;
  loop.type = 1;
  // Unlike a cut, this keeps the play count of 4, though the type still falls to 0. The loop's end
  // equals the frame count, which is accepted.
  const Bytes w = sorvinta::fxO(d.meta, loop, &d.view);
  const test::SndRead back = test::sndRead(s.dir, w);
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(back.frames, 1000);
  EXPECT_EQ(back.channels, 1);
  ASSERT_EQ(back.loops.size(), 1u);
  EXPECT_EQ(back.loops[0].count, 4u);
  EXPECT_EQ(back.loops[0].end, 1000u);
  EXPECT_EQ(sorvinta::wav(w).loops[0].type, 0);
  EXPECT_EQ(float(back.samples[999]), d.l[999]);
}

TEST(CutDecoded, Refusals) {
  Decoded d(1000);
  sorvinta::Meta longer = d.meta;
  // One frame of difference between meta and the decoded view is enough for a refusal.
  longer.frames = 1001;
  sorvinta::Meta otherRate = d.meta;
  otherRate.rate = 44100;
  const std::string mismatch =
      "デコード結果のサンプル数・レートが一致しないか、モノラル・ステレオ以外のため安全にカットできません";
  EXPECT_EQ(errorOf([&] { sorvinta::cutOggToWav(d.meta, {}, nullptr, 1, 2, false); }),
            "音声の読み込み完了後にお試しください");
  EXPECT_EQ(errorOf([&] { sorvinta::cutOggToWav(longer, {}, &d.view, 1, 2, false); }), mismatch);
  EXPECT_EQ(errorOf([&] { sorvinta::cutOggToWav(otherRate, {}, &d.view, 1, 2, false); }), mismatch);
  // Keeping all 1000 frames is no cut, so the range rule of the WAV path holds here too.
  EXPECT_EQ(errorOf([&] { sorvinta::cutOggToWav(d.meta, {}, &d.view, 0, 1000, true); }),
            "削除する範囲と残す範囲を確認してください");
  EXPECT_EQ(errorOf([&] { sorvinta::fxO(longer, {}, &d.view); }),
            "デコード結果が一致しないか非対応チャンネル");
  // Three channels are refused even when they match.
  sorvinta::AudioView three = d.view;
  // The third channel has the same length and the meta says three as well, so it is the channel
  // count that causes the refusal.
  three.channels.push_back(d.l);
  sorvinta::Meta m3 = d.meta;
  m3.channels = 3;
  EXPECT_EQ(errorOf([&] { sorvinta::fxO(m3, {}, &three); }), "デコード結果が一致しないか非対応チャンネル");
  EXPECT_EQ(errorOf([&] { sorvinta::cutOggToWav(m3, {}, &three, 1, 2, false); }), mismatch);
}

TEST(CutLoops, Table) {
  using R = std::vector<sorvinta::Range>;
  auto loop = [](int64_t a, int64_t b) {
    sorvinta::Loop l;
    l.start = a;
    l.end = b;
    // Cue and fraction start at 9 and the count at 7, so a reset to 0 can be told from a kept
    // value.
    l.cue = 9;
    l.fraction = 9;
    l.count = 7;
    return l;
  };
  // The ranges are the source parts that stay, joined in order. In the case over IN, source frame
  // 600 becomes output frame 400, so the start at 500, which is gone, moves to 400 and the end at
  // 3000 becomes 400 + 2400 = 2800. A loop starting at 2000, where the second part begins, maps to
  // 1000.
  struct Case {
    const char* name;
    sorvinta::Loop in;
    R ranges;
    bool gone;
    int64_t start, end;
  } cases[] = {
      {"range inside", loop(500, 3000), R{{0, 1000}, {2000, 4000}}, false, 500, 2000},
      {"range over IN", loop(500, 3000), R{{0, 400}, {600, 4000}}, false, 400, 2800},
      {"keep inside", loop(500, 3000), R{{1000, 2000}}, false, 0, 1000},
      {"loop in deleted range", loop(1200, 1800), R{{0, 1000}, {2000, 4000}}, true, 0, 0},
      {"range over OUT", loop(500, 1500), R{{0, 1000}, {2000, 4000}}, false, 500, 1000},
      {"ends at the cut", loop(500, 1000), R{{0, 1000}, {2000, 4000}}, false, 500, 1000},
      {"starts at the cut end", loop(2000, 2100), R{{0, 1000}, {2000, 4000}}, false, 1000, 1100},
  };
  for (const Case& c : cases) {
    auto out = sorvinta::cutLoops({c.in}, c.ranges);
    if (c.gone) {
      EXPECT_TRUE(out.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(out[0].start, c.start) << c.name;
    EXPECT_EQ(out[0].end, c.end) << c.name;
    EXPECT_EQ(out[0].count, 7) << c.name;
    EXPECT_EQ(out[0].cue, 0u) << c.name;
    EXPECT_EQ(out[0].fraction, 0u) << c.name;
  }
  // A cut at either edge gives one range, with no empty one beside it.
  EXPECT_EQ(sorvinta::cutRanges(10, 0, 3, false), (R{{3, 10}}));
  EXPECT_EQ(sorvinta::cutRanges(10, 3, 10, false), (R{{0, 3}}));
  EXPECT_EQ(sorvinta::cutRanges(10, 3, 5, true), (R{{3, 5}}));
}

}  // namespace

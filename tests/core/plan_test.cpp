// Writers' output as plans: ranges of the input and new bytes, merged where they touch, and a
// plan of every writer that, put together from another copy of the input (as the page does
// from its own array), is the very file the writer writes, with the samples left as ranges.
#include "core/plan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/dispatch.h"
#include "core/error.h"
#include "support/aiff_builder.h"
#include "support/error_of.h"
#include "support/flac_builder.h"
#include "support/ogg_builder.h"
#include "support/riff_builder.h"

namespace {

using namespace sorvinta;

// A plan's pieces as text: "r<from>+<size>" for a range, the bytes themselves in quotes.
std::string describe(const Plan& p) {
  std::string out;
  for (const Piece& piece : p.pieces()) {
    if (!out.empty()) out += ' ';
    out += piece.range ? "r" + std::to_string(piece.from) + "+" + std::to_string(piece.size)
                       : "'" + std::string(piece.bytes.begin(), piece.bytes.end()) + "'";
  }
  return out;
}

TEST(Plan, RangesAndNewBytesMergeWhereTheyTouch) {
  // The input is the first 10 bytes of a larger buffer, so a view can run past its end.
  const std::string storage = "0123456789ABCDEF";
  const View input = view(storage).first(10);
  struct Step {
    size_t from, size;  // a view of the storage
    const char* text;   // or, when set, new bytes from elsewhere
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* pieces;
    const char* bytes;
  };
  const Case cases[] = {
      {"adjacent ranges", {{0, 4, nullptr}, {4, 6, nullptr}}, "r0+10", "0123456789"},
      {"ranges with a gap", {{0, 4, nullptr}, {6, 2, nullptr}}, "r0+4 r6+2", "012367"},
      {"a range going back", {{4, 2, nullptr}, {0, 4, nullptr}}, "r4+2 r0+4", "450123"},
      {"new bytes between ranges",
       {{0, 2, nullptr}, {0, 0, "ab"}, {0, 0, "cd"}, {2, 3, nullptr}},
       "r0+2 'abcd' r2+3",
       "01abcd234"},
      {"empty parts leave no piece", {{5, 0, nullptr}, {0, 0, ""}, {1, 1, nullptr}}, "r1+1", "1"},
      {"a view running past the input's end is new bytes",
       {{8, 4, nullptr}, {0, 1, nullptr}},
       "'89AB' r0+1",
       "89AB0"},
      {"a view after the input's end is new bytes", {{10, 2, nullptr}}, "'AB'", "AB"},
  };
  for (const Case& c : cases) {
    Plan p(input);
    for (const Step& s : c.steps) {
      if (s.text)
        p.append(Bytes(s.text, s.text + std::strlen(s.text)));
      else
        p.append(view(storage).subspan(s.from, s.size));
    }
    EXPECT_EQ(describe(p), c.pieces) << c.name;
    Bytes out = assemble(p);
    EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.name;
    EXPECT_EQ(p.size(), out.size()) << c.name;
    // A plan given away assembles to the same bytes (one piece of new bytes is handed over).
    EXPECT_EQ(assemble(Plan(p)), out) << c.name;
  }
}

struct Sample {
  const char* name;
  const char* kind;
  Bytes bytes;
  std::optional<Loop> loop;
  size_t maxNew;  // the most new bytes the plan may carry
};

Loop loopOf(int64_t start, int64_t end, const char* tag = "both") {
  Loop l;
  l.start = start;
  l.end = end;
  l.tag = tag;
  return l;
}

TEST(SavePlan, AssembledFromAnotherCopyItIsTheWrittenFileWithTheSamplesAsRanges) {
  const std::vector<test::SmplLoop> loops = {{1, 0, 10, 99, 0, 0}, {2, 0, 5, 7, 0, 3}};
  const std::vector<std::string> comments = {"TITLE=t", "LOOPSTART=1"};
  const Sample samples[] = {
      {"WAV with smpl", "WAV", test::simpleWav(20000, 2, 16, 44100, &loops), loopOf(100, 9000), 200},
      {"WAV with smpl, loop removed", "WAV", test::simpleWav(20000, 2, 16, 44100, &loops), std::nullopt, 200},
      {"WAV without smpl, loop added", "WAV", test::simpleWav(20000), loopOf(0, 20000), 200},
      {"WAV without smpl or loop", "WAV", test::simpleWav(20000), std::nullopt, 0},
      {"AIFF, loop added", "AIFF", test::simpleAiff(20000), loopOf(100, 9000), 200},
      {"AIFF without INST or loop", "AIFF", test::simpleAiff(20000), std::nullopt, 0},
      {"FLAC with comments", "FLAC", test::simpleFlac(20000, &comments).build(), loopOf(5, 50, "end"), 200},
      {"FLAC without comments", "FLAC", test::simpleFlac(20000, nullptr).build(), loopOf(5, 50), 200},
  };
  for (const Sample& s : samples) {
    Plan plan = savePlan(s.kind, s.bytes, s.loop);
    // What the page does: the same offsets over its own array.
    const Bytes copy = s.bytes;
    Bytes out;
    size_t added = 0;
    for (const Piece& p : plan.pieces()) {
      if (p.range) {
        ASSERT_LE(p.from, copy.size()) << s.name;
        ASSERT_LE(p.size, copy.size() - p.from) << s.name;
        out.insert(out.end(), copy.begin() + std::ptrdiff_t(p.from),
                   copy.begin() + std::ptrdiff_t(p.from + p.size));
      } else {
        append(out, p.bytes);
        added += p.bytes.size();
      }
    }
    EXPECT_EQ(out.size(), plan.size()) << s.name;
    EXPECT_EQ(out, saveBytes(s.kind, s.bytes, s.loop)) << s.name;
    EXPECT_LE(added, s.maxNew) << s.name;
  }
  // An Ogg file is renumbered page by page: its plan is the new file, one piece.
  const Bytes ogg = test::vorbisStream({"TITLE=x"}).build();
  Plan plan = savePlan("OGG", ogg, loopOf(1, 2));
  ASSERT_EQ(plan.pieces().size(), 1u);
  EXPECT_EQ(plan.pieces()[0].bytes, saveBytes("OGG", ogg, loopOf(1, 2)));
}

TEST(SavePlan, RefusalsAreTheWritersOwn) {
  struct Case {
    const char* kind;
    Bytes bytes;
    std::optional<Loop> loop;
    const char* message;
  };
  const Case cases[] = {
      {"WAV", test::simpleWav(100), loopOf(0, 101), "不正な WAV ループ"},
      {"AIFF", test::simpleAiff(100), loopOf(50, 50), "不正な AIFF ループ"},
      {"FLAC", test::simpleFlac(100, nullptr).build(), loopOf(0, 101), "不正な FLAC ループ"},
      {"AIFF", test::simpleWav(100), std::nullopt, "不正な AIFF"},
      {"WAV", test::simpleAiff(100), std::nullopt, "通常の RIFF/WAVE のみ対応"},
      {"MP3", Bytes{}, std::nullopt,
       "MP3は読み込みのみ対応しています。別形式にする場合は「ファイル形式変換」を使ってください。"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(test::errorOf([&] { savePlan(c.kind, c.bytes, c.loop); }), c.message)
        << c.kind << " " << c.message;
}

}  // namespace

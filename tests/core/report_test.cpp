/*
 * Compares the whole CSV text from loopReport, and the file name cell from reportName, with
 * literal strings. Tables of cases cover single entries by kind and names that a spreadsheet could
 * read as formulas. Further tests cover a WAV's loop list, a list on another kind, and the order
 * of entries.
 */
#include "core/report.h"

#include <gtest/gtest.h>

namespace sorvinta {
namespace {

// Begins with the UTF-8 byte order mark and has no line break at its end, so expected texts put
// "\r\n" before each data line.
const std::string kHead =
    "\xEF\xBB\xBF\"File\",\"Format\",\"Rate\",\"Start\",\"End exclusive\",\"Length\",\"PlayCount\"";

Loop loop(int64_t start, int64_t end, int64_t count = 0) {
  Loop l;
  l.start = start;
  l.end = end;
  l.count = count;
  return l;
}

TEST(LoopReport, EmptyListIsTheHeaderAloneWithoutLineBreak) { EXPECT_EQ(loopReport({}), kHead); }

TEST(LoopReport, LinesPerKind) {
  struct Case {
    const char* what;
    ReportEntry entry;
    std::string line;
  };
  // Length is end minus start: 1000 to 5000 gives 4000. A WAV count of 0 still prints "0", while
  // the MP3's count of 2 leaves its cell empty.
  const Case cases[] = {
      {"wav with count",
       {"intro.wav", "WAV", 44100, loop(1000, 5000, 0)},
       "\"intro.wav\",\"WAV\",\"44100\",\"1000\",\"5000\",\"4000\",\"0\""},
      {"wav count 3",
       {"a.wav", "WAV", 48000, loop(0, 10, 3)},
       "\"a.wav\",\"WAV\",\"48000\",\"0\",\"10\",\"10\",\"3\""},
      {"mp3 has no play count cell",
       {"b.mp3", "MP3", 44100, loop(5, 9, 2)},
       "\"b.mp3\",\"MP3\",\"44100\",\"5\",\"9\",\"4\",\"\""},
      {"ogg", {"c.ogg", "OGG", 22050, loop(1, 2)}, "\"c.ogg\",\"OGG\",\"22050\",\"1\",\"2\",\"1\",\"\""},
      {"no loop",
       {"d.flac", "FLAC", 96000, std::nullopt},
       "\"d.flac\",\"FLAC\",\"96000\",\"\",\"\",\"\",\"\""},
      {"quote doubled",
       {"say \"hi\".aiff", "AIFF", 44100, std::nullopt},
       "\"say \"\"hi\"\".aiff\",\"AIFF\",\"44100\",\"\",\"\",\"\",\"\""},
      {"comma kept inside the cell",
       {"a,b.wav", "WAV", 8000, std::nullopt},
       "\"a,b.wav\",\"WAV\",\"8000\",\"\",\"\",\"\",\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(loopReport({c.entry}), kHead + "\r\n" + c.line) << c.what;
}

TEST(LoopReport, FormulaLikeNamesGetAnApostrophe) {
  struct Case {
    std::string name, cell;
  };
  // A sign counts even after leading spaces, but not after other text, as in "a=b.wav". A leading
  // tab, CR or LF is enough without any sign.
  const Case cases[] = {
      {"=cmd.wav", "'=cmd.wav"},
      {"+1.wav", "'+1.wav"},
      {"@x.wav", "'@x.wav"},
      {"-x.wav", "'-x.wav"},
      {"  =x.wav", "'  =x.wav"},
      {"\t.wav", "'\t.wav"},
      {"\r.wav", "'\r.wav"},
      {"\n.wav", "'\n.wav"},
      {"\u3000=x.wav", "'\u3000=x.wav"},  // ideographic space before the sign
      {"a=b.wav", "a=b.wav"},
      {" a-b.wav", " a-b.wav"},
      {"", ""},
      {"   ", "   "},
  };
  for (const Case& c : cases) EXPECT_EQ(reportName(c.name), c.cell) << c.name;
}

TEST(LoopReport, WavLoopListShowsTheEditedLoopAtItsIndex) {
  // The final 1 is the index of the edited loop, so 150 to 250 replaces the list's 100 to 200 and
  // the other two lines stay as listed.
  ReportEntry e{"m.wav", "WAV", 44100, loop(150, 250, 1), {loop(0, 100), loop(100, 200), loop(300, 400, 2)},
                1};
  EXPECT_EQ(loopReport({e}), kHead +
                                 "\r\n\"m.wav\",\"WAV\",\"44100\",\"0\",\"100\",\"100\",\"0\""
                                 "\r\n\"m.wav\",\"WAV\",\"44100\",\"150\",\"250\",\"100\",\"1\""
                                 "\r\n\"m.wav\",\"WAV\",\"44100\",\"300\",\"400\",\"100\",\"2\"");
  // The edited loop removed: its line keeps the name and rate with empty loop cells.
  e.loop.reset();
  // The closing "\r\n" in the searched text shows that another line still follows the emptied one.
  EXPECT_NE(loopReport({e}).find("\r\n\"m.wav\",\"WAV\",\"44100\",\"\",\"\",\"\",\"\"\r\n"),
            std::string::npos);
}

TEST(LoopReport, LoopListOfOtherKindsIsIgnored) {
  ReportEntry e{"x.ogg", "OGG", 44100, loop(1, 3), {loop(0, 1), loop(2, 3)}, 0};
  EXPECT_EQ(loopReport({e}), kHead + "\r\n\"x.ogg\",\"OGG\",\"44100\",\"1\",\"3\",\"2\",\"\"");
}

TEST(LoopReport, EntriesInTheGivenOrder) {
  // Names run against alphabetical order, so sorting the entries would fail here.
  std::string out = loopReport({{"b.wav", "WAV", 1, std::nullopt}, {"a.wav", "WAV", 2, std::nullopt}});
  EXPECT_LT(out.find("b.wav"), out.find("a.wav"));
  EXPECT_NE(out.back(), '\n');
}

}  // namespace
}  // namespace sorvinta

// The command-line tool's batch jobs on files made by sox, flac, oggenc and lame at test time: the
// report against the editor's own export (the page's modules and the core module under Node), loops
// imported into re-encoded copies and read back by libsndfile, metaflac and vorbiscomment, the
// loop search applied in place, and in-place writes killed at random moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "support/ogg_tools.h"

namespace {

using json = nlohmann::json;
using test::quote;
using test::run;
namespace fs = std::filesystem;

#ifdef SORVINTA_CLI
const std::string kCli = SORVINTA_CLI;
#endif

// gtest builds a new fixture object for each test, so each one gets its own scratch and may reuse
// names such as a.wav. The usual path through a test is make() for the input files, loop() to set
// loops with the tool, cli() for the command under test, and then a reading by something other
// than the tool: sndfileLoop, loopTags or a byte comparison.
class Batch : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef SORVINTA_CLI
    GTEST_SKIP() << "sorvinta-cli is not part of this build";
#endif
    // ASSERT rather than EXPECT: a fatal failure in SetUp keeps the test body from running, so a
    // missing encoder is reported by name and not as a string of failed commands.
    for (const char* tool : {"sox", "flac", "metaflac", "oggenc", "vorbiscomment", "lame"})
      ASSERT_TRUE(test::haveTool(tool)) << tool << " is needed for these tests";
  }
  std::string at(const std::string& name) const { return scratch.path(name).string(); }
  void make(const std::string& command) {
    auto r = run(command + " 2>&1");
    // ASSERT_EQ needs a function that returns void, and it leaves only this helper: the test body
    // goes on after the failure is recorded.
    ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
  }
  // Standard output alone; standard error goes to err.
  test::RunResult cli(const std::string& args, std::string* err = nullptr) {
    // One file serves all calls and the shell truncates it each time, so *err holds the messages
    // of this call alone. The arguments go into the shell line unquoted, which lets a caller add a
    // redirection such as "> file"; paths must therefore pass through quote() first.
    const std::string errPath = at("stderr.txt");
    // The runner joins standard error to the output after the command; the subshell keeps it apart.
    auto r = run("(" + quote(kCli) + " " + args + " 2>" + quote(errPath) + ")");
    if (err) *err = slurp(errPath);
    return r;
  }
  static std::string slurp(const std::string& path) {
    auto b = test::readFile(path);
    return std::string(b.begin(), b.end());
  }
  // Reads output that holds one JSON value per line. A line that is not JSON makes json::parse
  // throw, and that fails the test, so stray text on standard output does not go unnoticed.
  static std::vector<json> lines(const std::string& text) {
    std::vector<json> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) out.push_back(json::parse(l));
    return out;
  }
  json info(const std::string& path) { return json::parse(cli("info " + quote(path)).output); }
  // `end` is exclusive: 1000 to 50000 is a loop of 49000 frames. `more` is added as it stands and
  // can hold several options.
  void loop(const std::string& path, int64_t start, int64_t end, const std::string& more = "") {
    auto r = cli("write-loop " + quote(path) + " --in-place --start " + std::to_string(start) + " --end " +
                 std::to_string(end) + " " + more);
    ASSERT_EQ(r.status, 0) << path << ": " << r.output;
  }
  test::Scratch scratch;
};

struct SndLoop {
  unsigned start = 0, end = 0, count = 0;
  // Tells a file without a loop from one whose loop has zeros in its fields.
  bool found = false;
};
// Reads the loop through libsndfile, so a mistake shared by the tool's own writer and reader still
// shows. Only the first loop is taken, and a file that cannot be opened gives found == false, the
// same as one without a loop.
SndLoop sndfileLoop(const std::string& path) {
  SF_INFO sfInfo{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &sfInfo);
  if (!f) return {};
  SF_INSTRUMENT inst{};
  SndLoop l;
  // Instrument data can be there with no loop in it, so loops[0] is read only when loop_count is
  // above zero.
  if (sf_command(f, SFC_GET_INSTRUMENT, &inst, sizeof inst) == SF_TRUE && inst.loop_count > 0)
    l = {inst.loops[0].start, inst.loops[0].end, inst.loops[0].count, true};
  sf_close(f);
  return l;
}

// The loop fields of a Vorbis comment listing (metaflac or vorbiscomment), in file order.
std::string loopTags(const std::string& listing) {
  std::string out;
  std::istringstream in(listing);
  for (std::string l; std::getline(in, l);) {
    // Cuts whatever the listing puts before the field name and closes each field with a semicolon,
    // so both listing tools give the same form: start 10 and length 79990 become
    // "LOOPSTART=10;LOOPLENGTH=79990;". The match is case-sensitive and can be anywhere in the
    // line.
    const size_t at = l.find("LOOP");
    if (at != std::string::npos) out += l.substr(at) + ";";
  }
  return out;
}

// A folder of every kind, made by the encoders, with loops set by the tool where the kind holds one.
void makeLibrary(const std::function<void(const std::string&)>& make,
                 const std::function<std::string(const std::string&)>& at) {
  // The two helpers are passed in because this is a free function and they are protected members
  // of the fixture. One call creates lib as well as lib/sub.
  fs::create_directories(at("lib/sub"));
  make("sox -n -r 44100 -c 2 -b 16 " + quote(at("lib/song.wav")) + " synth 3 sine 440");
  make("sox -n -r 48000 -c 1 -b 24 " + quote(at("lib/sub/tone.aiff")) + " synth 2 sine 300");
  // Kept outside lib so that the folder walk does not list it. It is the source of the FLAC, Ogg
  // and MP3 files; 2 s at 44100 Hz is 88200 frames, so the loop end of 80000 used by the tests
  // fits.
  make("sox -n -r 44100 -c 2 -b 16 " + quote(at("raw.wav")) + " synth 2 sine 220");
  make("flac -s -f -o " + quote(at("lib/sub/theme.flac")) + " " + quote(at("raw.wav")));
  make("oggenc -Q -o " + quote(at("lib/field.ogg")) + " " + quote(at("raw.wav")));
  make("lame --quiet " + quote(at("raw.wav")) + " " + quote(at("lib/voice.mp3")));
  // A name starting with "=" would be read as a formula by a spreadsheet, so the report has to put
  // an apostrophe before it. The file gets no loop, which also covers rows with empty loop cells.
  make("sox -n -r 22050 -c 1 -b 16 " + quote(at("lib/=formula.wav")) + " synth 1 sine 100");
  // Eight bytes: the RIFF mark and a size, with no WAVE mark or chunks after them. It makes every
  // report over lib end with status 1.
  test::writeFile(at("lib/broken.wav"), sorvinta::Bytes{'R', 'I', 'F', 'F', 1, 0, 0, 0});
}

TEST_F(Batch, ReportEqualsTheEditorsExportOfTheSameFilesAndListsUnreadableOnes) {
  makeLibrary([&](const std::string& c) { make(c); }, [&](const std::string& n) { return at(n); });
  loop(at("lib/song.wav"), 1000, 50000, "--count 2");
  loop(at("lib/sub/theme.flac"), 10, 80000, "--tag end");
  loop(at("lib/field.ogg"), 441, 44100, "--tag both");
  loop(at("lib/sub/tone.aiff"), 5, 6000);

  std::string err;
  // The redirection sends the CSV straight to a file, byte for byte, so r.output is not used here;
  // the messages still arrive in err.
  auto r = cli("report " + quote(at("lib")) + " > " + quote(at("cli.csv")), &err);
  EXPECT_EQ(r.status, 1) << "one file is unreadable";
  EXPECT_NE(err.find("broken.wav: "), std::string::npos) << err;

  // The same files in the tool's stable order (paths sorted, folders walked), through the page.
  const std::vector<std::string> order = {"lib/=formula.wav", "lib/broken.wav", "lib/field.ogg",   "lib/song.wav",
                                          "lib/sub/theme.flac", "lib/sub/tone.aiff", "lib/voice.mp3"};
  // The script takes the core module, the output path and then the files. It does not walk the
  // folder, so `order` must match the tool's own walk or the two CSVs differ in row order. A file
  // added to makeLibrary has to be added there too.
  std::string files;
  for (const auto& f : order) files += " " + quote(at(f));
  auto page = run(quote(SORVINTA_NODE) + " --no-warnings " + quote(SORVINTA_REPORT_SCRIPT) + " " +
                  quote(SORVINTA_CORE_MODULE) + " " + quote(at("page.csv")) + files + " 2>&1");
  ASSERT_EQ(page.status, 0) << page.output;
  const std::string mine = slurp(at("cli.csv")), theirs = slurp(at("page.csv"));
  // A comparison of raw bytes, so the byte order mark, quoting and line ends must agree as well as
  // the values.
  EXPECT_EQ(mine, theirs);
  // What the bytes hold, so that two equally wrong writers cannot pass.
  EXPECT_NE(mine.find("\"'=formula.wav\",\"WAV\",\"22050\",\"\",\"\",\"\",\"\""), std::string::npos) << mine;
  // The sixth cell is the length, end minus start: 50000 - 1000 = 49000. The last one is the play
  // count given with --count 2.
  EXPECT_NE(mine.find("\"song.wav\",\"WAV\",\"44100\",\"1000\",\"50000\",\"49000\",\"2\""), std::string::npos);
  EXPECT_NE(mine.find("\"theme.flac\",\"FLAC\",\"44100\",\"10\",\"80000\",\"79990\",\"\""), std::string::npos);
  EXPECT_NE(mine.find("\"voice.mp3\",\"MP3\",\"44100\""), std::string::npos);
  EXPECT_EQ(mine.find("broken.wav"), std::string::npos);

  // A file named on the command line is read whatever its name; a missing one is reported.
  r = cli("report " + quote(at("lib/song.wav")) + " " + quote(at("nothing")), &err);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("\"song.wav\""), std::string::npos);
  EXPECT_NE(err.find("nothing: "), std::string::npos) << err;
  // Status 2 stands for a wrong command line, while 1 above means that the command ran and some
  // file failed.
  EXPECT_EQ(cli("report").status, 2);
  EXPECT_EQ(cli("report --bogus x").status, 2);
}

TEST_F(Batch, ImportLoopsPutsTheReportsLoopsIntoReEncodedCopies) {
  makeLibrary([&](const std::string& c) { make(c); }, [&](const std::string& n) { return at(n); });
  loop(at("lib/song.wav"), 1000, 50000, "--count 2");
  loop(at("lib/sub/theme.flac"), 10, 80000, "--tag end");
  loop(at("lib/field.ogg"), 441, 44100);
  // Status 1 is expected because of broken.wav; the CSV still holds the rows of the readable
  // files.
  ASSERT_EQ(cli("report " + quote(at("lib")) + " > " + quote(at("loops.csv"))).status, 1);

  // A re-master: every file re-encoded by sox, with its comments (and so the loop tags) dropped.
  fs::create_directories(at("copies"));
  // filename() drops the folder, so sub/theme.flac becomes copies/theme.flac. The import must find
  // it by name, not by its place under lib.
  for (const char* name : {"song.wav", "sub/theme.flac", "field.ogg"})
    make("sox " + quote(at(std::string("lib/") + name)) + " --comment '' " +
         quote(at("copies/" + fs::path(name).filename().string())));
  // Shows that the copy starts without a loop; otherwise the checks after the import could pass on
  // a loop that sox had carried over.
  ASSERT_FALSE(sndfileLoop(at("copies/song.wav")).found);
  const auto before = test::readFile(at("copies/song.wav"));

  std::string err;
  // Has to come before the real import: once the loops are in place there is nothing left that it
  // "would write".
  auto dry = cli("import-loops " + quote(at("loops.csv")) + " --dir " + quote(at("copies")) + " --dry-run");
  EXPECT_EQ(test::readFile(at("copies/song.wav")), before) << "a dry run writes nothing";
  EXPECT_NE(dry.output.find("\"would write\""), std::string::npos) << dry.output;

  auto r = cli("import-loops " + quote(at("loops.csv")) + " --dir " + quote(at("copies")), &err);
  // Rows of files not copied (tone.aiff, voice.mp3, =formula.wav) are skipped with a reason.
  EXPECT_EQ(r.status, 1) << r.output << err;
  int written = 0;
  for (const json& j : lines(r.output)) {
    // value() with a default lets lines without a status pass, where operator[] on a const object
    // needs the key to exist.
    if (j.value("status", "") == "written") ++written;
    if (j.value("status", "") == "skipped") {
      EXPECT_FALSE(j.value("reason", "").empty()) << j.dump();
    }
  }
  EXPECT_EQ(written, 3) << r.output;

  const SndLoop wav = sndfileLoop(at("copies/song.wav"));
  EXPECT_TRUE(wav.found);
  EXPECT_EQ(wav.start, 1000u);
  EXPECT_EQ(wav.end, 50000u);
  // The count went from --count 2 into the report's last cell and from there into the copy.
  EXPECT_EQ(wav.count, 2u);
  EXPECT_EQ(loopTags(run("metaflac --export-tags-to=- " + quote(at("copies/theme.flac"))).output),
            "LOOPSTART=10;LOOPLENGTH=79990;");
  EXPECT_EQ(loopTags(run("vorbiscomment -l " + quote(at("copies/field.ogg"))).output),
            "LOOPSTART=441;LOOPLENGTH=43659;");
  // Nothing is left beside the files: no staged file, no backup.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(at("copies"))) entries += e.is_regular_file() ? 1u : 0u;
  EXPECT_EQ(entries, 3u);

  // Applied once more, the loops are there: nothing is rewritten.
  const auto written1 = test::readFile(at("copies/theme.flac"));
  r = cli("import-loops " + quote(at("loops.csv")) + " --dir " + quote(at("copies")));
  EXPECT_NE(r.output.find("\"unchanged\""), std::string::npos) << r.output;
  EXPECT_EQ(test::readFile(at("copies/theme.flac")), written1);
}

TEST_F(Batch, ImportLoopsSkipsRowsThatDoNotMatchAndTouchesNothingForThem) {
  // The same file name in two subfolders gives the dup.wav row two possible targets, which must be
  // refused and not settled by picking one.
  fs::create_directories(at("d/x"));
  fs::create_directories(at("d/y"));
  make("sox -n -r 44100 -c 1 -b 16 " + quote(at("d/short.wav")) + " synth 1 sine 440");
  make("sox -n -r 22050 -c 1 -b 16 " + quote(at("d/rate.wav")) + " synth 1 sine 440");
  make("sox -n -r 44100 -c 1 -b 16 " + quote(at("d/x/dup.wav")) + " synth 1 sine 440");
  make("sox -n -r 44100 -c 1 -b 16 " + quote(at("d/y/dup.wav")) + " synth 1 sine 440");
  make("sox -n -r 44100 -c 2 -b 16 " + quote(at("raw.wav")) + " synth 1 sine 220");
  make("oggenc -Q -o " + quote(at("d/song.ogg")) + " " + quote(at("raw.wav")));
  make("lame --quiet " + quote(at("raw.wav")) + " " + quote(at("d/voice.mp3")));
  // The header counts as row 1, so the first short.wav line is row 2 and the line with only two
  // cells is row 8. That first line ends at 90000 while the file has 44100 frames. The last line
  // has no line end, so the reader must accept that too.
  const std::string csv =
      "\xEF\xBB\xBF\"File\",\"Format\",\"Rate\",\"Start\",\"End exclusive\",\"Length\",\"PlayCount\"\r\n"
      "\"short.wav\",\"WAV\",\"44100\",\"0\",\"90000\",\"90000\",\"0\"\r\n"
      "\"rate.wav\",\"WAV\",\"44100\",\"0\",\"100\",\"100\",\"0\"\r\n"
      "\"missing.wav\",\"WAV\",\"44100\",\"0\",\"100\",\"100\",\"0\"\r\n"
      "\"dup.wav\",\"WAV\",\"44100\",\"0\",\"100\",\"100\",\"0\"\r\n"
      "\"short.wav\",\"WAV\",\"44100\",\"10\",\"20\",\"99\",\"0\"\r\n"
      "\"short.wav\",\"WAV\",\"44100\",\"x\",\"20\",\"10\",\"0\"\r\n"
      "\"short.wav\",\"WAV\"\r\n"
      "\"voice.mp3\",\"MP3\",\"44100\",\"0\",\"10\",\"10\",\"\"\r\n"
      "\"song.wav\",\"WAV\",\"44100\",\"100\",\"200\",\"100\",\"0\"";
  test::writeFile(at("d/loops.csv"), sorvinta::View(reinterpret_cast<const uint8_t*>(csv.data()), csv.size()));
  // song.ogg is left out because its row is meant to be written.
  std::map<std::string, sorvinta::Bytes> before;
  for (const char* f : {"d/short.wav", "d/rate.wav", "d/x/dup.wav", "d/y/dup.wav", "d/voice.mp3"})
    before[f] = test::readFile(at(f));

  auto r = cli("import-loops " + quote(at("d/loops.csv")));  // the report's own folder
  EXPECT_EQ(r.status, 1);
  // Row number (or file) -> the words its reason must hold.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"rate.wav", "rate differs"},         {"row 4", "no such file"},           {"row 5", "more than one file"},
      {"row 6", "Length is not"},        {"row 7", "whole numbers"},          {"row 8", "7 cells expected"},
      {"voice.mp3", "MP3は読み込みのみ対応しています"}, {"short.wav", "does not fit"},
  };
  const auto out = lines(r.output);
  for (const auto& [who, words] : expected) {
    bool seen = false;
    for (const json& j : out) {
      // A refusal with a row number is matched by that number, any other by the end of its file
      // name. This keeps the bad short.wav rows 6 to 8 apart from row 2, which is expected under
      // "short.wav" with "does not fit".
      const bool mine = j.contains("row") && j["row"].is_number()
                            ? who == "row " + std::to_string(j["row"].get<int>())
                            : j.value("file", "").ends_with(who);
      if (mine && j.value("status", "") == "skipped") {
        seen = true;
        EXPECT_NE(j.value("reason", "").find(words), std::string::npos) << who << ": " << j.dump();
      }
    }
    EXPECT_TRUE(seen) << who << " was not reported as skipped:\n" << r.output;
  }
  for (const auto& [f, bytes] : before) EXPECT_EQ(test::readFile(at(f)), bytes) << f << " must be untouched";
  // The WAV master's row reaches its Ogg copy through the stem.
  bool stem = false;
  // No song.wav exists in the folder, so the row can only reach song.ogg, which has the same name
  // apart from its extension.
  for (const json& j : out)
    stem |= j.value("file", "").ends_with("song.ogg") && j.value("matchedBy", "") == "stem" &&
            j.value("status", "") == "written";
  EXPECT_TRUE(stem) << r.output;
  EXPECT_EQ(loopTags(run("vorbiscomment -l " + quote(at("d/song.ogg"))).output), "LOOPSTART=100;LOOPLENGTH=100;");

  // Not a loop report at all.
  test::writeFile(at("d/other.csv"), sorvinta::Bytes{'a', ',', 'b', '\n'});
  std::string err;
  EXPECT_EQ(cli("import-loops " + quote(at("d/other.csv")), &err).status, 1);
  EXPECT_NE(err.find("not a loop report"), std::string::npos) << err;
  EXPECT_EQ(cli("import-loops").status, 2);
}

TEST_F(Batch, FindLoopAppliesACandidateInPlaceOnlyWhenAsked) {
  // A tone whose period (100 frames) divides many loop lengths: seams that continue the wave.
  make("sox -n -r 44100 -c 1 -b 16 " + quote(at("a.wav")) + " synth 3 sine 441");
  make("sox -n -r 44100 -c 1 -b 16 " + quote(at("b.wav")) + " synth 3 sine 441");
  make("lame --quiet " + quote(at("a.wav")) + " " + quote(at("c.mp3")));
  const auto a = test::readFile(at("a.wav")), mp3 = test::readFile(at("c.mp3"));

  // Mode "all": a tone has many clean joins, so there is a second candidate to apply.
  auto r = cli("find-loop --mode all " + quote(at("a.wav")) + " " + quote(at("b.wav")) + " --apply 2 --dry-run");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(test::readFile(at("a.wav")), a);
  auto out = lines(r.output);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["applied"]["dryRun"], true);

  r = cli("find-loop --mode all " + quote(at("a.wav")) + " --apply 2");
  ASSERT_EQ(r.status, 0) << r.output;
  // One input file gives one line, so the whole output parses as a single object.
  const json line = json::parse(r.output);
  // --apply counts from 1 and the array from 0, so --apply 2 is candidates[1].
  const json chosen = line["candidates"][1];
  const json now = info(at("a.wav"));
  EXPECT_EQ(now["loop"]["start"], chosen["start"]);
  EXPECT_EQ(now["loop"]["end"], chosen["end"]);
  const SndLoop l = sndfileLoop(at("a.wav"));
  EXPECT_EQ(l.start, chosen["start"].get<unsigned>());
  EXPECT_EQ(l.end, chosen["end"].get<unsigned>());

  // MP3 is import only: reported for that file, the others still searched, nothing written.
  std::string err;
  r = cli("find-loop " + quote(at("c.mp3")) + " " + quote(at("b.wav")) + " --apply 1 --dry-run", &err);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(err.find("c.mp3: MP3は読み込みのみ対応しています"), std::string::npos) << err;
  EXPECT_EQ(lines(r.output).size(), 1u);
  EXPECT_EQ(test::readFile(at("c.mp3")), mp3);
  // In turn: a number below the first candidate, one above the accepted range, a dry run with
  // nothing to apply, and a missing number. Each is a usage error.
  for (const char* bad : {"--apply 0", "--apply 9", "--dry-run", "--apply"})
    EXPECT_EQ(cli("find-loop " + quote(at("b.wav")) + " " + bad).status, 2) << bad;
}

TEST_F(Batch, InPlaceWritesRefuseALinkAndAChangedFile) {
  make("sox -n -r 44100 -c 1 -b 16 " + quote(at("real.wav")) + " synth 1 sine 440");
  fs::create_symlink(at("real.wav"), at("link.wav"));
  const auto real = test::readFile(at("real.wav"));
  std::string err;
  EXPECT_EQ(cli("write-loop " + quote(at("link.wav")) + " --in-place --start 1 --end 100", &err).status, 1);
  EXPECT_NE(err.find("保存先が通常のファイルではありません"), std::string::npos) << err;
  EXPECT_EQ(test::readFile(at("real.wav")), real) << "never written through a link";
  // A write that renamed a new file over the path would leave real.wav intact but replace the
  // link, so the link itself is checked too.
  EXPECT_TRUE(fs::is_symlink(at("link.wav")));
  // In turn: no loop points, no destination, and a dry run without --in-place.
  for (const char* bad : {"--in-place", "--start 1 --end 2", "--dry-run --start 1 --end 2"})
    EXPECT_EQ(cli("write-loop " + quote(at("real.wav")) + " " + bad).status, 2) << bad;
}

// The overwrite killed with SIGKILL at random moments: the file always holds one whole version.
TEST_F(Batch, KilledInPlaceWriteLeavesTheOldOrTheNewFileWhole) {
  const std::string path = at("song.wav");
  // 30 s of 16-bit stereo is about 5.3 MB (30 × 44100 × 4 bytes), so that a write takes long
  // enough for a kill to land inside it.
  make("sox -n -r 44100 -c 2 -b 16 " + quote(path) + " synth 30 sine 440");
  // a.wav and b.wav are the exact bytes expected after each of the two writes. This relies on the
  // tool giving the same bytes whether song.wav had no loop or the other loop before.
  ASSERT_EQ(cli("write-loop " + quote(path) + " " + quote(at("a.wav")) + " --start 1000 --end 5000").status, 0);
  ASSERT_EQ(cli("write-loop " + quote(path) + " " + quote(at("b.wav")) + " --start 2000 --end 6000").status, 0);
  const auto original = test::readFile(path), a = test::readFile(at("a.wav")), b = test::readFile(at("b.wav"));
  // Alternates between two different loops, so each write has something to change and is not left
  // out as already done.
  const std::string script = "while :; do " + quote(kCli) + " write-loop " + quote(path) +
                             " --in-place --start 1000 --end 5000 >/dev/null 2>&1; " + quote(kCli) +
                             " write-loop " + quote(path) + " --in-place --start 2000 --end 6000 >/dev/null 2>&1; done";
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delayMs(20, 400);
  int sawA = 0, sawB = 0;
  for (int round = 0; round < 20; ++round) {
    // The child leads its own process group, so that kill(-child) reaches the shell and the tool
    // it is running. Both sides call setpgid because either may run first after the fork. If execl
    // fails, _exit ends the child without running the test program's exit handlers.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setpgid(0, 0);
      ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(child, child);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(rng)));
    ::kill(-child, SIGKILL);
    int st = 0;
    ::waitpid(child, &st, 0);
    const auto now = test::readFile(path);
    // The original content is accepted only until a round has ended on A or B. After that a
    // finished write has replaced it, and seeing it again would mean that the write was undone.
    const bool whole = now == a || now == b || (now == original && sawA + sawB == 0);
    ASSERT_TRUE(whole) << "round " << round << ": " << now.size() << " bytes, not a whole version";
    // Must follow the check above, which needs the counts of the earlier rounds only.
    sawA += now == a;
    sawB += now == b;
  }
  // Without this the test would pass with no write ever completed, since the untouched original
  // counts as whole in each round.
  EXPECT_GT(sawA + sawB, 0) << "no write finished in any round";
}

}  // namespace

// The command-line tool against hostile files and awkward file systems, every file made by the test
// at run time: a sparse file past the read limit (truncate), a FIFO (mkfifo), a FLAC that claims
// more frames than its bytes can hold, read-only files written by an unprivileged user (root,
// which runs the tests, ignores permission bits, so those cases run the tool through setpriv as
// user 65534), long and hostile names, hard links. Every command runs under `timeout`, so a tool
// that blocks fails the test instead of hanging it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "core/dispatch.h"
#include "support/flac_builder.h"
#include "support/ogg_tools.h"
#include "support/riff_builder.h"

namespace {

using json = nlohmann::json;
using test::quote;
using test::run;
namespace fs = std::filesystem;

#ifdef SORVINTA_CLI
const std::string kCli = SORVINTA_CLI;
#endif

constexpr uid_t kNobody = 65534;

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef SORVINTA_CLI
    GTEST_SKIP() << "sorvinta-cli is not part of this build";
#endif
    // The unprivileged user must reach the files below it.
    fs::permissions(scratch.dir, fs::perms(0755));
  }
  std::string at(const std::string& name) const { return scratch.path(name).string(); }
  // Standard output in `output`, standard error in *err. `as` is put before the tool (setpriv).
  test::RunResult cli(const std::string& args, std::string* err = nullptr, const std::string& as = "") {
    const std::string errPath = at("stderr.txt");
    auto r = run("(timeout 30 " + as + quote(kCli) + " " + args + " 2>" + quote(errPath) + ")");
    if (err) *err = text(test::readFile(errPath));
    return r;
  }
  static std::string text(const sorvinta::Bytes& b) { return std::string(b.begin(), b.end()); }
  static std::vector<json> lines(const std::string& out) {
    std::vector<json> v;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) v.push_back(json::parse(l));
    return v;
  }
  // A small WAV of its own frames, with one loop when `loopStart` is given.
  void wav(const std::string& path, int64_t loopStart = -1) {
    std::vector<test::SmplLoop> loops;
    if (loopStart >= 0) loops.push_back({0, 0, uint32_t(loopStart), uint32_t(loopStart + 99), 0, 0});
    const sorvinta::Bytes b = test::simpleWav(2000, 1, 16, 8000, loopStart >= 0 ? &loops : nullptr);
    test::writeFile(path, b);
  }
  std::optional<sorvinta::Loop> loopOf(const std::string& path) {
    return sorvinta::audioMeta(test::readFile(path)).loop;
  }
  test::Scratch scratch;
};

const std::string kAsNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

// A FLAC of 40 KB whose STREAMINFO claims 2^36 - 1 frames.
sorvinta::Bytes claimingFlac() {
  test::FlacFile f = test::simpleFlac((uint64_t(1) << 36) - 1, nullptr);
  f.audio.resize(40'000);
  return f.build();
}

// Each hostile file between two good ones: refused with its reason and its name, the others done,
// nothing left half-printed, exit status 1, no command blocked or aborted.
TEST_F(Hostile, EachBadFileIsRefusedAndTheBatchGoesOn) {
  struct Case {
    const char* name;
    const char* file;
    std::function<void(const std::string&)> make;
    const char* reason;
    const char* inPlaceReason;  // the overwrite's own refusal of what is not a regular file
  };
  const Case cases[] = {
      {"sparse 100 GB file", "huge.wav",
       [](const std::string& p) { ASSERT_EQ(run("truncate -s 100G " + quote(p)).status, 0); },
       "larger than 525336576 bytes", "larger than 525336576 bytes"},
      {"one byte past the editor's limit", "over.wav",
       [](const std::string& p) { ASSERT_EQ(run("truncate -s 525336577 " + quote(p)).status, 0); },
       "larger than 525336576 bytes", "larger than 525336576 bytes"},
      {"FIFO", "pipe.wav", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "not a regular file", "保存先が通常のファイルではありません"},
      {"FLAC claiming 2^36 - 1 frames", "claims.flac",
       [](const std::string& p) { test::writeFile(p, claimingFlac()); },
       "FLAC の長さがファイルに収まりません", "FLAC の長さがファイルに収まりません"},
  };
  wav(at("a.wav"), 10);
  wav(at("b.wav"), 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = at(std::string("dir-") + c.file);
    fs::create_directory(dir);
    fs::copy_file(at("a.wav"), dir + "/a.wav");
    fs::copy_file(at("b.wav"), dir + "/b.wav");
    const std::string bad = dir + "/" + c.file;
    c.make(bad);
    const std::string a = quote(dir + "/a.wav"), b = quote(dir + "/b.wav"), q = quote(bad);

    auto r = cli("info " + a + " " + q + " " + b);
    EXPECT_EQ(r.status, 1) << r.output;
    auto got = lines(r.output);
    ASSERT_EQ(got.size(), 3u) << r.output;
    EXPECT_EQ(got[0]["loop"]["start"], 10);
    EXPECT_EQ(got[1]["name"], bad);
    EXPECT_NE(got[1]["error"].get<std::string>().find(c.reason), std::string::npos) << got[1];
    EXPECT_FALSE(got[1].contains("frames"));
    EXPECT_EQ(got[2]["loop"]["start"], 20);

    // A report names the files it was given; a folder walk would leave the FIFO out by itself.
    std::string err;
    r = cli("report " + a + " " + q + " " + b, &err);
    EXPECT_EQ(r.status, 1) << err;
    EXPECT_NE(r.output.find("\"a.wav\",\"WAV\",\"8000\",\"10\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"b.wav\",\"WAV\",\"8000\",\"20\""), std::string::npos) << r.output;
    EXPECT_NE(err.find(bad + ": "), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    // The folder walked: the same refusal for a file it finds (a FIFO is no regular file and is
    // not listed), the other rows all there.
    r = cli("report " + quote(dir), &err);
    EXPECT_EQ(r.status, std::string(c.file) == "pipe.wav" ? 0 : 1) << err;
    EXPECT_NE(r.output.find("\"a.wav\",\"WAV\",\"8000\",\"10\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"b.wav\",\"WAV\",\"8000\",\"20\""), std::string::npos) << r.output;

    for (const std::string& command :
         {"find-loop " + a + " " + q + " " + b, "loudness " + a + " " + q + " " + b}) {
      r = cli(command, &err);
      EXPECT_EQ(r.status, 1) << command << "\n" << err;
      EXPECT_EQ(lines(r.output).size(), command.starts_with("loudness") ? 3u : 2u) << command << r.output;
      EXPECT_NE((r.output + err).find(c.reason), std::string::npos) << command << "\n" << err;
    }
    for (const std::string& command : {"write-loop " + q + " --in-place --start 1 --end 10",
                                       "render " + q + " " + quote(dir + "/r.wav") + " --loops 2",
                                       "split " + q + " " + quote(dir + "/parts")}) {
      r = cli(command, &err);
      EXPECT_EQ(r.status, 1) << command << "\n" << err;
      EXPECT_NE(err.find(command.starts_with("write-loop") ? c.inPlaceReason : c.reason), std::string::npos)
          << command << "\n"
          << err;
    }
    EXPECT_FALSE(fs::exists(dir + "/r.wav"));
  }
}

// In-place writes where the name or the permissions are awkward: what is written, what is refused,
// and what is said.
TEST_F(Hostile, InPlaceWritesOfAwkwardFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make files another user owns";
  if (run(kAsNobody + "true").status != 0) GTEST_SKIP() << "cannot run as user 65534 here";
  const std::string kanji = "あ";
  std::string longName = "ab";  // 2 + 83 × 3 + 4 = 255 bytes: the backup's name is cut inside a character
  for (int i = 0; i < 83; ++i) longName += kanji;
  longName += ".wav";
  ASSERT_EQ(longName.size(), 255u);
  std::string kanji80;
  for (int i = 0; i < 80; ++i) kanji80 += kanji;
  struct Case {
    const char* name;
    std::string file;
    bool asNobody;
    std::function<void(const std::string&)> prepare;  // after the file is made
    bool dryRun;
    int status;
    const char* said;  // in standard error
    bool written;
  };
  auto owner = [](uid_t uid, gid_t gid, mode_t mode) {
    return [=](const std::string& p) {
      ASSERT_EQ(::chown(p.c_str(), uid, gid), 0);
      ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    };
  };
  const Case cases[] = {
      {"255-byte name", longName, false, nullptr, false, 0, "", true},
      {"80 kanji and .wav", kanji80 + ".wav", false, nullptr, false, 0, "", true},
      {"mode 0444, the user's own file", "ro.wav", true, owner(kNobody, kNobody, 0444), false, 1,
       "読み取り専用のファイルは上書きできません", false},
      {"mode 0444, dry run", "ro-dry.wav", true, owner(kNobody, kNobody, 0444), true, 1,
       "読み取り専用のファイルは上書きできません", false},
      {"another user's file, mode 0644", "theirs.wav", true, owner(0, 0, 0644), false, 1,
       "読み取り専用のファイルは上書きできません", false},
      {"own file in a group the user is not in", "group.wav", true, owner(kNobody, 0, 0664), false, 0,
       "the owner and group could not be kept", true},
      {"hard link, dry run", "linked-dry.wav", false,
       [&](const std::string& p) { fs::create_hard_link(p, p + ".other"); }, true, 0,
       "1 other name (hard links); it keeps the old content", false},
      {"hard link", "linked.wav", false, [&](const std::string& p) { fs::create_hard_link(p, p + ".other"); },
       false, 0, "1 other name (hard links); it keeps the old content", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = at(std::to_string(&c - cases));
    fs::create_directory(dir);
    ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);  // a folder the user may write
    const std::string path = dir + "/" + c.file;
    wav(path);
    if (c.prepare) c.prepare(path);
    const auto before = test::readFile(path);
    struct stat was {};
    ASSERT_EQ(::stat(path.c_str(), &was), 0);
    std::string err;
    auto r =
        cli("write-loop " + quote(path) + " --in-place --start 5 --end 105" + (c.dryRun ? " --dry-run" : ""),
            &err, c.asNobody ? kAsNobody : "");
    EXPECT_EQ(r.status, c.status) << r.output << err;
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    if (c.status != 0) {
      EXPECT_NE(err.find(path), std::string::npos) << "the refusal names the file: " << err;
    }
    EXPECT_EQ(loopOf(path).has_value(), c.written);
    if (!c.written) {
      EXPECT_EQ(test::readFile(path), before);
    }
    struct stat now {};
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, was.st_mode & 07777);
    EXPECT_EQ(now.st_uid, was.st_uid);
    if (std::string(c.said).find("owner") == std::string::npos) {
      EXPECT_EQ(now.st_gid, was.st_gid);
    }
    const bool linked = c.prepare && std::string(c.name).starts_with("hard link");
    if (linked) {
      EXPECT_EQ(test::readFile(path + ".other"), before) << "the other name keeps the old content";
      EXPECT_NE(r.output.find("\"otherNames\":1"), std::string::npos) << r.output;
    }
    // Nothing staged or backed up is left beside the file.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir)) entries += e.path().filename() == c.file ? 0u : 1u;
    EXPECT_EQ(entries, linked ? 1u : 0u);
  }
}

// The report and import-loops over a folder of hostile names: every loop lands in its own file, or
// its row is refused with the reason, never applied to another file.
TEST_F(Hostile, ReportAndImportRoundTripHostileNames) {
  std::string longName(251, 'L');
  longName += ".wav";
  const std::vector<std::string> names = {
      "=a.wav",         "'=a.wav",         "+b.wav",      "'c.wav",   " -d.wav",      "@e.wav",
      "q\"uote\".wav",  "new\nline.wav",   "\nfirst.wav", "\tab.wav", "cr\r\nlf.wav", "\u202Ertl\u202C.wav",
      "\u200Fmark.wav", "\u3000=wide.wav", longName,
  };
  // The two names the report writes alike, refused both; every other one lands.
  const std::set<std::string> alike = {"=a.wav", "'=a.wav"};
  fs::create_directory(at("src"));
  fs::create_directory(at("dst"));
  for (size_t i = 0; i < names.size(); ++i) {
    wav(at("src/") + names[i], int64_t(10 * (i + 1)));
    wav(at("dst/") + names[i]);
  }
  std::string err;
  auto r = cli("report " + quote(at("src")), &err);
  ASSERT_EQ(r.status, 0) << err;
  test::writeFile(at("dst.csv"), sorvinta::view(r.output));
  // The formula guard stays.
  EXPECT_NE(r.output.find("\r\n\"'=a.wav\","), std::string::npos);
  EXPECT_EQ(r.output.find("\r\n\"=a.wav\","), std::string::npos);

  r = cli("import-loops " + quote(at("dst.csv")) + " --dir " + quote(at("dst")), &err);
  EXPECT_EQ(r.status, 1) << r.output << err;
  size_t refused = 0;
  for (const json& l : lines(r.output)) {
    if (l.contains("row") && l["status"] == "skipped") {
      ++refused;
      EXPECT_NE(l["reason"].get<std::string>().find("cannot tell which file"), std::string::npos) << l;
    }
  }
  EXPECT_EQ(refused, 2u) << r.output;
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const auto loop = loopOf(at("dst/") + names[i]);
    if (alike.count(names[i])) {
      EXPECT_FALSE(loop) << "a row it cannot be told from another's is applied to neither file";
    } else {
      ASSERT_TRUE(loop);
      EXPECT_EQ(loop->start, int64_t(10 * (i + 1)));
    }
  }
}

}  // namespace

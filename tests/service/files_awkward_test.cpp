// native-write on awkward files: names as long as the file system allows, whose backup name must be
// cut to fit, and read-only files in a folder their user may write. Root, which runs the tests,
// ignores permission bits: the read-only cases run the route in a child process that has become
// the unprivileged user 65534 (setresuid), as ExistingFileThatCannotBeOpenedIsLeftAlone does.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "service/files/fs.h"
#include "service/files/grants.h"
#include "service/http.h"
#include "service/routes.h"
#include "support/files_fixture.h"

namespace sorvinta::testing {
namespace {

const std::string kOld = "old content";
const std::string kNew = "the new content";

// Whether the bytes are whole UTF-8 characters (no sequence cut short).
bool wholeUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST(AwkwardOverwrite, NamesUpToTheFileSystemsLimitKeepAUsableBackup) {
  std::string kanji80;
  for (int i = 0; i < 80; ++i) kanji80 += "あ";
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"80 kanji and .wav", kanji80 + ".wav"},
      {"255 bytes, cut inside a character", "ab" + kanji80 + "あああ.wav"},
      {"255 bytes of ASCII", std::string(251, 'x') + ".wav"},
      {"short", "f.wav"},
  };
  static const std::regex kBackup(R"((.*)\.backup-(\d+))");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.file.size(), 255u);
    for (bool moveFails : {false, true}) {
      TempDir dir;
      LiveService svc;
      const std::string path = (dir.path() / c.file).string();
      spit(path, kOld);
      const std::string id = svc.grantRead(path);
      if (moveFails) {
        svc.host().replace = [](const std::string&, const std::string&, bool) {
          return service::Status(service::Failure{"Input/output error"});
        };
      }
      Response r = svc.call("POST", "native-write?id=" + id + "&backup=1", kNew);
      const auto files = listing(dir.path());
      if (!moveFails) {
        EXPECT_EQ(r.status, 204) << r.body;
        EXPECT_EQ(files, (std::map<std::string, std::string>{{c.file, kNew}}));
        continue;
      }
      // The backup kept after a failed move: named in the message, beside the file, within the
      // limit, whole characters, recognisably the file's name.
      ASSERT_EQ(r.status, 500);
      const std::string prefix = "保存できませんでした。バックアップ: ";
      ASSERT_TRUE(r.body.starts_with(prefix)) << r.body;
      const std::string backup = r.body.substr(prefix.size(), r.body.size() - prefix.size() - 1);
      std::smatch m;
      ASSERT_TRUE(std::regex_match(backup, m, kBackup)) << backup;
      EXPECT_LE(backup.size(), 255u);
      EXPECT_TRUE(wholeUtf8(backup)) << backup;
      EXPECT_TRUE(c.file.starts_with(m[1].str())) << backup;
      EXPECT_GE(m[1].str().size(), c.file.size() >= 237 ? 234u : c.file.size());
      EXPECT_EQ(files, (std::map<std::string, std::string>{{c.file, kOld}, {backup, kOld}}));
    }
  }
}

// The route run by user 65534 on a file of the given owner, group and mode, in a folder that user
// owns: "status body", and " owner changed" when the answer says the owner or group was lost.
std::string writeAsNobody(const fs::path& dir, const std::string& file, uid_t uid, gid_t gid, mode_t mode) {
  spit(dir / file, kOld);
  if (::chown(dir.c_str(), 65534, 65534) != 0 || ::chown((dir / file).c_str(), uid, gid) != 0 ||
      ::chmod((dir / file).c_str(), mode) != 0)
    return "cannot prepare";
  int pipe[2];
  if (::pipe(pipe) != 0) return "no pipe";
  pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    ::close(pipe[0]);
    auto host = service::newHost("127.0.0.1:1", dir / "settings.json", "", "");
    host->replace = realMove;
    auto g = service::granted(*host, dir / file);
    host->files.at(g.id)->read = true;
    service::Sha256 sha;
    sha.update(kOld.data(), kOld.size());
    host->files.at(g.id)->sum = sha.finish();
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(2);
    size_t at = 0;
    service::Request req(
        "POST", host->prefix + "native-write?id=" + g.id + "&backup=1", {},
        [&](char* buf, size_t n) {
          size_t take = std::min(n, kNew.size() - at);
          std::copy_n(kNew.data() + at, take, buf);
          at += take;
          return take;
        },
        kNew.size());
    service::BufferWriter w;
    service::nativeWrite(*host, req, w);
    std::string report = std::to_string(w.code) + " " + w.body;
    if (w.sent.get("X-Tonvale-Owner-Changed") == "1") report += " owner changed";
    (void)!::write(pipe[1], report.data(), report.size());
    _exit(0);
  }
  ::close(pipe[1]);
  std::string report;
  char buf[512];
  for (ssize_t n; (n = ::read(pipe[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return "child failed";
  if (WEXITSTATUS(status) == 2) return "skip";
  return report;
}

TEST(AwkwardOverwrite, AFileItsUserMayNotWriteIsRefusedBeforeAnythingIsStaged) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to become another user";
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::string answer;
    std::string after;
    gid_t groupAfter;
  };
  const Case cases[] = {
      {"own file, mode 0444", 65534, 65534, 0444, "500 読み取り専用のファイルは上書きできません\n", kOld,
       65534},
      {"another user's file, mode 0644", 0, 0, 0644, "500 読み取り専用のファイルは上書きできません\n", kOld,
       0},
      {"own file, mode 0644", 65534, 65534, 0644, "204 ", kNew, 65534},
      // The user is not in group 0: the new file cannot keep it, and the answer says so.
      {"own file of a group the user is not in", 65534, 0, 0664, "204  owner changed", kNew, 65534},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string report = writeAsNobody(dir.path(), "f.wav", c.owner, c.group, c.mode);
    if (report == "skip") GTEST_SKIP() << "cannot become the unprivileged user 65534 here";
    EXPECT_EQ(report, c.answer);
    EXPECT_EQ(listing(dir.path()), (std::map<std::string, std::string>{{"f.wav", c.after}}));
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "f.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, c.groupAfter);
  }
}

}  // namespace
}  // namespace sorvinta::testing

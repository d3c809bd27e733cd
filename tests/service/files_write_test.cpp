// Overwrite with backup: native-write's answers, and what every failure leaves in the folder,
// provoked for real (read-only and full tmpfs mounts, other writers, files swapped for folders).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <regex>

#include "service/files/fs.h"
#include "service/files/grants.h"
#include "service/http.h"
#include "service/routes.h"
#include "support/files_fixture.h"

namespace sorvinta::testing {
namespace {

using Files = std::map<std::string, std::string>;

// Backup names end in a random number; the tables write it as N.
std::string normal(std::string text) {
  // The pattern is compiled once and needs at least one digit after the dash, so
  // "f.wav.backup-4711" becomes "f.wav.backup-N", while a name or message without such a number
  // comes back unchanged.
  static const std::regex kBackup(R"(\.backup-\d+)");
  return std::regex_replace(text, kBackup, ".backup-N");
}

// Rewrites the keys only; the bytes stay as read. Names that differ in nothing but their backup
// number fall onto one key, where the later one in map order replaces the earlier.
Files normal(const Files& files) {
  Files out;
  for (auto& [name, bytes] : files) out[normal(name)] = bytes;
  return out;
}

// A test folder of either kind behind one interface. One of the two pointers must be set before
// path() or operator/ is used: path() prefers the mount and otherwise dereferences plain without
// checking it.
struct Folder {
  std::unique_ptr<Tmpfs> mount;
  std::unique_ptr<TempDir> plain;
  fs::path path() const { return mount ? mount->path() : plain->path(); }
  std::string operator/(const std::string& n) const { return (path() / n).string(); }
};

// One row of the failure table. The rows are built by position, so a new field belongs at the end
// with a default, as retained has, or every row has to be changed.
struct WriteCase {
  const char* name;
  size_t mountBytes;  // 0: an ordinary folder; else a tmpfs of that size
  std::string old, body;
  // Runs after the page read the file and before it writes; may replace the service's move.
  std::function<void(Folder&, LiveService&)> between;
  int status;
  std::string message;  // "" for 204
  // Compared as a whole map, so a missing file fails the row just as a leftover staged file or
  // backup does.
  Files after;          // every file of the folder afterwards, backup numbers as N
  bool retained = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of dumping
// the bytes of the struct.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// Holds no state: each row builds its own folder and service in the test body, because the kind of
// folder depends on the row.
class WriteFailureTable : public ::testing::TestWithParam<WriteCase> {};

// Plays one row from end to end: the page reads the old content, between disturbs the folder or
// the move, the page writes, and then the answer, the folder, the flag and the grant are each
// checked.
TEST_P(WriteFailureTable, LeavesExactlyWhatIsPromised) {
  const WriteCase& c = GetParam();
  Folder dir;
  if (c.mountBytes) {
    dir.mount = std::make_unique<Tmpfs>(c.mountBytes);
    // The skip returns from the test body, so a machine that cannot mount a tmpfs passes over
    // these rows instead of failing them.
    if (!dir.mount->ok()) GTEST_SKIP() << dir.mount->reason();
  } else {
    dir.plain = std::make_unique<TempDir>();
  }
  // Declared after dir and therefore destroyed before it: the folder, and the mount that a
  // replaced move may point to, outlive the service.
  LiveService svc;
  spit(dir / "f.wav", c.old);
  std::string id = svc.grantRead(dir / "f.wav");
  // A copy, taken after the read and before the write, so it still holds the digest of the old
  // content when the grant's own digest moves on.
  auto before = svc.host().files.at(id)->sum;
  // Rows with nullptr hold an empty function, which tests false here. An ASSERT inside such a
  // function leaves only that function; the request below is still sent.
  if (c.between) c.between(dir, svc);
  Response r = svc.call("POST", "native-write?id=" + id + "&backup=1", c.body);
  // Comes after the answer, so the request meets the mount in the state its row arranged. Rows
  // whose mount was never switched make this call too.
  if (dir.mount) dir.mount->readOnly(false);
  EXPECT_EQ(r.status, c.status);
  // A failure's text ends in a newline that the table leaves out, while a 204 has no body at all.
  // The text is normalised because it can name the backup with its random number.
  EXPECT_EQ(normal(r.body), c.message.empty() ? "" : c.message + "\n");
  EXPECT_EQ(r.header("x-tonvale-backup-retained"), c.retained ? "1" : "");
  EXPECT_EQ(normal(listing(dir.path())), c.after);
  EXPECT_FALSE(svc.host().busy);
  // The grant's digest moves to the new content only when the save succeeded.
  service::Sha256 sha;
  sha.update(c.body.data(), c.body.size());
  // Goes by the status the row expects, not the one received. The hash is finished only in the 204
  // branch; any other row must still show the digest copied before the write.
  EXPECT_EQ(svc.host().files.at(id)->sum, c.status == 204 ? sha.finish() : before);
}

// 11 bytes, against 15 in kNew. The row ChangedToTheSameSizeSinceRead relies on this length: "OLD
// CONTENT" also has 11 bytes, so a comparison of sizes could not tell the two apart and the digest
// has to.
const std::string kOld = "old content";
const std::string kNew = "the new content";

// The rows follow a save through staging, the destination, the backup, the comparison with what
// was read, the move, the check afterwards and the deletion of the backup. The message shows which
// step refused. StagingOnAFullFileSystem sends 128 KiB into a 64 KiB mount, so the new content
// itself cannot fit.
INSTANTIATE_TEST_SUITE_P(
    Route, WriteFailureTable,
    ::testing::Values(WriteCase{"Saved", 0, kOld, kNew, nullptr, 204, "", {{"f.wav", kNew}}},
                      WriteCase{"EmptyBody",
                                0,
                                kOld,
                                "",
                                nullptr,
                                500,
                                "一時ファイルに保存できませんでした。元のファイルには書き込んでいません",
                                {{"f.wav", kOld}}},
                      // Root ignores permission bits, so a read-only mount is what refuses the staged file.
                      WriteCase{"StagingInAReadOnlyFolder",
                                1 << 20,
                                kOld,
                                kNew,
                                [](Folder& d, LiveService&) { ASSERT_TRUE(d.mount->readOnly(true)); },
                                500,
                                "一時ファイルに保存できませんでした。元のファイルには書き込んでいません",
                                {{"f.wav", kOld}}},
                      WriteCase{"StagingOnAFullFileSystem",
                                64 << 10,
                                kOld,
                                std::string(128 << 10, 'n'),
                                nullptr,
                                500,
                                "一時ファイルに保存できませんでした。元のファイルには書き込んでいません",
                                {{"f.wav", kOld}}},
                      WriteCase{"DestinationBecameAFolder",
                                0,
                                kOld,
                                kNew,
                                [](Folder& d, LiveService&) {
                                  // The file has to go first, since a folder cannot be created
                                  // under a name that a file still holds.
                                  fs::remove(d / "f.wav");
                                  fs::create_directory(d / "f.wav");
                                },
                                500,
                                "保存先が通常のファイルではありません",
                                {{"f.wav", "<dir>"}}},
                      WriteCase{"DestinationBecameALink",
                                0,
                                kOld,
                                kNew,
                                [](Folder& d, LiveService&) {
                                  // The link's target holds the same bytes as the original, so the
                                  // digest would match; the refusal has to come from the kind of
                                  // the destination. The expected map shows kOld under both names
                                  // because f.wav is read through the link.
                                  spit(d / "elsewhere.wav", kOld);
                                  fs::remove(d / "f.wav");
                                  fs::create_symlink(d / "elsewhere.wav", d / "f.wav");
                                },
                                500,
                                "保存先が通常のファイルではありません",
                                {{"f.wav", kOld}, {"elsewhere.wav", kOld}}},
                      // 640 KiB of 1 MiB are taken by the file; the new content fits, its backup does not.
                      WriteCase{"BackupOnAFullFileSystem",
                                1 << 20,
                                std::string(640 << 10, 'o'),
                                kNew,
                                nullptr,
                                500,
                                "バックアップを作れませんでした。元のファイルには書き込んでいません",
                                {{"f.wav", std::string(640 << 10, 'o')}}},
                      // An empty file is backed up like any other: read empty, it is overwritten;
                      // emptied by another program since the read, it is a changed file.
                      WriteCase{"ReadEmptyThenOverwritten", 0, "", kNew, nullptr, 204, "", {{"f.wav", kNew}}},
                      WriteCase{"EmptiedByAnotherProgramSinceRead",
                                0,
                                kOld,
                                kNew,
                                [](Folder& d, LiveService&) { spit(d / "f.wav", ""); },
                                500,
                                "元ファイルに変更がありました。読み込み直してから保存してください",
                                {{"f.wav", ""}}},
                      WriteCase{"ChangedByAnotherProgramSinceRead",
                                0,
                                kOld,
                                kNew,
                                [](Folder& d, LiveService&) { spit(d / "f.wav", "their content"); },
                                500,
                                "元ファイルに変更がありました。読み込み直してから保存してください",
                                {{"f.wav", "their content"}}},
                      WriteCase{"ChangedToTheSameSizeSinceRead",
                                0,
                                kOld,
                                kNew,
                                [](Folder& d, LiveService&) { spit(d / "f.wav", "OLD CONTENT"); },
                                500,
                                "元ファイルに変更がありました。読み込み直してから保存してください",
                                {{"f.wav", "OLD CONTENT"}}},
                      WriteCase{"DeletedSinceRead",
                                0,
                                kOld,
                                kNew,
                                [](Folder& d, LiveService&) { fs::remove(d / "f.wav"); },
                                500,
                                "元ファイルが見つかりません。読み込み直してください",
                                {}},
                      // The move is the platform's; a failing one is the only case simulated here.
                      WriteCase{"MoveFails",
                                0,
                                kOld,
                                kNew,
                                [](Folder&, LiveService& s) {
                                  // Fails without touching either path, so the original must still
                                  // be in place and the backup must be kept and named in the
                                  // answer. The failure's own text does not appear in the expected
                                  // body.
                                  s.host().replace = [](const std::string&, const std::string&, bool) {
                                    return service::Status(service::Failure{"Input/output error"});
                                  };
                                },
                                500,
                                "保存できませんでした。バックアップ: f.wav.backup-N",
                                {{"f.wav", kOld}, {"f.wav.backup-N", kOld}}},
                      // Another program writes into the file right after it was put in place.
                      WriteCase{"ChangedRightAfterTheMove",
                                0,
                                kOld,
                                kNew,
                                [](Folder&, LiveService& s) {
                                  s.host().replace = [](const std::string& from, const std::string& to,
                                                        bool replace) {
                                    // The real move comes first, so the extra byte lands in the
                                    // new file and not in the one being replaced.
                                    auto err = realMove(from, to, replace);
                                    // Append mode keeps the moved content and adds one byte,
                                    // giving kNew followed by "!". The temporary stream is closed
                                    // at the end of this statement, so the byte is in the file
                                    // before the service gets control back.
                                    std::ofstream(to, std::ios::app) << "!";
                                    return err;
                                  };
                                },
                                500,
                                "保存後の照合に失敗しました。バックアップ: f.wav.backup-N",
                                {{"f.wav", kNew + "!"}, {"f.wav.backup-N", kOld}}},
                      // The folder turns read-only right after the move: the backup cannot be deleted.
                      WriteCase{"BackupCannotBeDeleted",
                                1 << 20,
                                kOld,
                                kNew,
                                [](Folder& d, LiveService& s) {
                                  // The closure outlives this function, so it takes the mount's
                                  // address by value; capturing the parameter d by reference is
                                  // not needed. The Folder keeps owning the mount.
                                  Tmpfs* mount = d.mount.get();
                                  s.host().replace = [mount](const std::string& from, const std::string& to,
                                                             bool replace) {
                                    auto err = realMove(from, to, replace);
                                    // Must follow the move, which needs a writable mount. A
                                    // remount that fails is reported as a failed move, so the row
                                    // fails visibly instead of running on with a backup that can
                                    // be deleted.
                                    if (!mount->readOnly(true))
                                      return service::Status(service::Failure{"remount failed"});
                                    return err;
                                  };
                                },
                                204,
                                "",
                                {{"f.wav", kNew}, {"f.wav.backup-N", kOld}},
                                true}),
    [](const auto& p) { return std::string(p.param.name); });

// One row of requests that are turned away before a save; file is the name created in the folder,
// and its extension matters to the Mp3 row.
struct RefusalCase {
  const char* name;
  std::string file, query;
  // False leaves the grant without a read, the state the NeverRead row is about. The other rows
  // read first, so a missing read cannot be the cause of their refusal.
  bool readFirst;
  int status;
  std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class WriteRefusalTable : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(WriteRefusalTable, RefusesAndChangesNothing) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  LiveService svc;
  spit(dir / c.file, kOld);
  std::string id = c.readFirst ? svc.grantRead(dir / c.file) : svc.grant(dir / c.file);
  // The match is case-sensitive: in "id=ID&backup=1" only the capital ID is replaced by the real
  // grant. The UnknownGrant query contains no ID and goes out as written.
  std::string query = std::regex_replace(c.query, std::regex("ID"), id);
  Response r = svc.call("POST", "native-write?" + query, kNew);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.body, c.message + "\n");
  // The folder must hold this one file with its old bytes, which rules out a staged file or a
  // backup as well as a change.
  EXPECT_EQ(listing(dir.path()), (Files{{c.file, kOld}}));
  EXPECT_FALSE(svc.host().busy);
}

// The file named f.Mp3 shows that the extension is compared without regard to case, and
// backup=true that only the value 1 counts as consent to an overwrite with backup.
INSTANTIATE_TEST_SUITE_P(Route, WriteRefusalTable,
                         ::testing::Values(RefusalCase{"UnknownGrant", "f.wav",
                                                       "id=" + std::string(64, '0') + "&backup=1", true, 404,
                                                       "ファイルを選び直してください"},
                                           RefusalCase{"Mp3", "f.Mp3", "id=ID&backup=1", true, 400,
                                                       "MP3 is import only / MP3は読み込みのみ対応"},
                                           RefusalCase{"NoBackup", "f.wav", "id=ID", true, 400,
                                                       "上書きにはバックアップが必要です"},
                                           RefusalCase{"BackupNotExactlyOne", "f.wav", "id=ID&backup=true",
                                                       true, 400, "上書きにはバックアップが必要です"},
                                           RefusalCase{"NeverRead", "f.wav", "id=ID&backup=1", false, 409,
                                                       "元ファイルを再読込してください"}),
                         [](const auto& p) { return std::string(p.param.name); });

// The second save passes because the first moved the grant's digest on to "first". Had it stayed
// at that of kOld, the file would count as changed by another program.
TEST(NativeWrite, TwoOverwritesWithoutAReadBetweenBothSucceed) {
  TempDir dir;
  LiveService svc;
  spit(dir / "f.wav", kOld);
  std::string id = svc.grantRead(dir / "f.wav");
  EXPECT_EQ(svc.call("POST", "native-write?id=" + id + "&backup=1", "first").status, 204);
  EXPECT_EQ(svc.call("POST", "native-write?id=" + id + "&backup=1", "second").status, 204);
  EXPECT_EQ(listing(dir.path()), (Files{{"f.wav", "second"}}));
}

TEST(NativeWrite, SecondSaveWhileOneRunsIsRefusedAtOnce) {
  TempDir dir;
  LiveService svc;
  spit(dir / "a.wav", kOld);
  spit(dir / "b.wav", kOld);
  std::string a = svc.grantRead(dir / "a.wav"), b = svc.grantRead(dir / "b.wav");
  // Announces 30 bytes, of which the next line sends 15, so this save stays open waiting for the
  // rest while the other requests are made.
  auto running = svc.start("POST", "native-write?id=" + a + "&backup=1", 2 * kNew.size());
  ASSERT_TRUE(running->send(kNew));
  while (!svc.host().busy) std::this_thread::yield();
  // Writes to b.wav under another grant, so the refusal comes from the flag shared by the whole
  // service and not from anything tied to a.wav.
  Response second = svc.call("POST", "native-write?id=" + b + "&backup=1", kNew);
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.body, "保存処理中です\n");
  // Quitting is refused for the same reason, and the running save must survive the attempt: its
  // second half is sent afterwards and answered with 204.
  Response quit = svc.call("POST", "quit");
  EXPECT_EQ(quit.status, 409);
  EXPECT_EQ(quit.body, "保存処理中です\n");
  ASSERT_TRUE(running->send(kNew));
  EXPECT_EQ(running->finish().status, 204);
  EXPECT_EQ(listing(dir.path()), (Files{{"a.wav", kNew + kNew}, {"b.wav", kOld}}));
}

// The limit is 501 MiB exactly: one byte more is refused before anything touches the file.
TEST(NativeWrite, BodyOfTheLimitIsAcceptedAndOneByteMoreRefused) {
  TempDir dir;
  LiveService svc;
  spit(dir / "f.wav", kOld);
  std::string id = svc.grantRead(dir / "f.wav");
  // The oversized body goes first, while the original is still there to be compared; the same
  // grant must then remain usable for the accepted save.
  Response over = svc.post("native-write?id=" + id + "&backup=1", service::kFileLimit + 1, 3);
  EXPECT_EQ(over.status, 500);
  EXPECT_EQ(over.body, "一時ファイルに保存できませんでした。元のファイルには書き込んでいません\n");
  EXPECT_EQ(listing(dir.path()), (Files{{"f.wav", kOld}}));

  // The pattern's seed is 4 here and was 3 for the refused body, so bytes left over from that one
  // would show up in the comparison below.
  Response exact = svc.post("native-write?id=" + id + "&backup=1", service::kFileLimit, 4);
  EXPECT_EQ(exact.status, 204) << exact.body;
  ASSERT_EQ(fs::file_size(dir / "f.wav"), service::kFileLimit);
  // Counts the entries instead of calling listing(), which would load the whole 501 MiB file into
  // memory.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  std::ifstream in(dir / "f.wav", std::ios::binary);
  std::vector<char> buf(1 << 20);
  for (uint64_t at = 0; at < service::kFileLimit; at += buf.size()) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // Samples every 997th byte, about 1052 in each 1 MiB piece, to keep the check quick. The count
    // starts again at 0 in each piece, and at + i gives the position in the whole file that the
    // pattern is computed from.
    for (size_t i = 0; i < static_cast<size_t>(in.gcount()); i += 997)
      ASSERT_EQ(buf[i], patternByte(at + i, 4)) << at + i;
  }
}

// Root opens any file, so this case runs the route in a child process that became the unprivileged
// user 65534: the folder lets it write, the existing file (mode 0000, root's) cannot be opened.
TEST(NativeWrite, ExistingFileThatCannotBeOpenedIsLeftAlone) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root, to become another user and to make a file root alone may open";
  TempDir dir;
  // Lets the unprivileged child create files in the folder, so that the closed file, and not the
  // folder, is what stops the save.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  spit(dir / "f.wav", kOld);
  ASSERT_EQ(::chmod((dir / "f.wav").c_str(), 0), 0);
  // The child's assertions would not reach this process's test result, so it sends status and body
  // back as text for the parent to compare.
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe[0]);
    // Host and grant are set up while the child is still root. Only the write itself is meant to
    // run as the other user.
    auto host = service::newHost("127.0.0.1:1", dir / "settings.json", "", "");
    host->replace = realMove;
    auto g = service::granted(*host, dir / "f.wav");
    auto grant = host->files.at(g.id);
    grant->read = true;  // as if the page had read it before the permissions changed
    std::string body = kNew;
    // The group goes first, because giving up the root user also gives up the right to change
    // groups. Exit code 2 tells the parent that the switch was impossible, which it turns into a
    // skip.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(2);
    size_t at = 0;
    service::Request req(
        "POST", host->prefix + "native-write?id=" + g.id + "&backup=1", {},
        [&](char* buf, size_t n) {
          // Once the whole body is handed out, take is 0, which signals its end.
          size_t take = std::min(n, body.size() - at);
          std::copy_n(body.data() + at, take, buf);
          at += take;
          return take;
        },
        body.size());
    service::BufferWriter w;
    service::nativeWrite(*host, req, w);
    std::string report = std::to_string(w.code) + " " + w.body;
    (void)!::write(pipe[1], report.data(), report.size());
    // Leaves without running destructors or returning into GoogleTest; otherwise the child's copy
    // of dir would clean up the folder the parent still has to inspect.
    _exit(0);
  }
  ::close(pipe[1]);
  std::string report;
  char buf[512];
  // Reads until end of file, which comes only when every write end is closed, hence the close
  // above. Reading before waitpid also means the child can never be stuck on a full pipe.
  for (ssize_t n; (n = ::read(pipe[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this has to hold before the codes below are
  // read.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot become the unprivileged user 65534 here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(report, "500 元ファイルを開けませんでした\n");
  // Listed by the parent, which is still root and can therefore read the file despite its mode of
  // 0000.
  EXPECT_EQ(listing(dir.path()), (Files{{"f.wav", kOld}}));
}

}  // namespace
}  // namespace sorvinta::testing

// What another local user can see of a save in progress. The new content is staged in a file of
// its own beside the destination while the body arrives; another user who opens that file then
// would keep reading the new content through the descriptor after the move, whatever the saved
// file's permissions. The tests run as root, so "another user" is a child process that drops to
// an unprivileged account (nobody) before it tries to open the staged file.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/files_fixture.h"

namespace sorvinta::testing {
namespace {

using namespace std::chrono_literals;

uid_t nobody() {
  const passwd* pw = ::getpwnam("nobody");
  return pw ? pw->pw_uid : 65534;
}

// Whether an unprivileged user can open path for reading (0 yes, 1 no, 2 the switch failed).
int otherUserOpens(const std::string& path) {
  pid_t child = ::fork();
  if (child == 0) {
    const uid_t uid = nobody();
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ::_exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 2;
  return WEXITSTATUS(status);
}

// The staged file once it exists in dir.
std::string stagedIn(const fs::path& dir) {
  for (int i = 0; i < 500; ++i) {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().starts_with(".tonvale-save-")) return e.path().string();
    }
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct PrivateCase {
  const char* name;
  bool existing;   // overwrite a private file (native-write) or save a new one (native-save)
  unsigned after;  // the saved file's permission bits
};

void PrintTo(const PrivateCase& c, std::ostream* os) { *os << c.name; }

class StagedWhileArriving : public ::testing::TestWithParam<PrivateCase> {};

TEST_P(StagedWhileArriving, IsReadableByNoOtherUser) {
  const PrivateCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root (as the tests run in CI)";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));  // others may look into the folder
  const mode_t oldMask = ::umask(022);
  LiveService svc;
  const std::string file = dir / "f.wav";
  std::unique_ptr<Call> call;
  if (c.existing) {
    spit(file, "private content");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    std::string id = svc.grantRead(file);
    call = svc.start("POST", "native-write?id=" + id + "&backup=1", 2000);
  } else {
    {
      std::lock_guard lock(svc.scriptMu_);
      svc.saves.push_back({file, std::nullopt});
    }
    const std::string ticket(32, 'a');
    ASSERT_EQ(svc.call("POST", "native-save-target?request=" + ticket + "&name=f.wav&noReplace=1").status,
              200);
    call = svc.start("POST", "native-save?ticket=" + ticket, 2000);
  }
  ASSERT_TRUE(call->send(std::string(1000, 'n')));
  const std::string staged = stagedIn(dir.path());
  ASSERT_FALSE(staged.empty()) << "no staged file appeared";

  // The account switch itself works: the folder and a world-readable file are open to it.
  spit(dir / "public.txt", "x");
  ASSERT_EQ(::chmod((dir / "public.txt").c_str(), 0644), 0);
  ASSERT_EQ(otherUserOpens(dir / "public.txt"), 0);
  fs::remove(dir / "public.txt");

  EXPECT_EQ(modeOf(staged), 0600u);
  EXPECT_EQ(otherUserOpens(staged), 1) << "another user opened the staged file";

  ASSERT_TRUE(call->send(std::string(1000, 'n')));
  Response r = call->finish();
  ::umask(oldMask);
  EXPECT_EQ(r.status, 204) << r.body;
  EXPECT_EQ(slurp(file), std::string(2000, 'n'));
  // The saved file keeps the original's permissions, or takes a new file's usual ones.
  EXPECT_EQ(modeOf(file), c.after);
}

INSTANTIATE_TEST_SUITE_P(Route, StagedWhileArriving,
                         ::testing::Values(PrivateCase{"OverwriteOfAPrivateFile", true, 0600},
                                           PrivateCase{"NewFile", false, 0644}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace sorvinta::testing

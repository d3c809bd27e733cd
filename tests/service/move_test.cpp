// The move that puts a saved file in place: replace or never clobber, and keep the permissions.
#include "host/move.h"

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "support/files_fixture.h"

namespace sorvinta::testing {
namespace {

// Exercises host::move on real files in a fresh TempDir: a file named staged is moved onto a
// destination name, then the returned error code and what is left on disk are checked. The
// parameterised table covers the four mixes of destination present or absent and replace on or
// off. The single tests add kept mode and owner, a path with a NUL byte, and a race against a
// second thread. A refused move must leave staged in place with its content.
struct MoveCase {
  const char* name;
  bool destinationExists;
  bool replace;
  bool succeeds;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of the struct's raw bytes.
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class MoveTable : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MoveTable, LeavesTheFilesAsPromised) {
  const MoveCase& c = GetParam();
  TempDir dir;
  spit(dir / "staged", "new");
  if (c.destinationExists) spit(dir / "dest.wav", "old");
  std::error_code e = host::move(dir / "staged", dir / "dest.wav", c.replace);
  EXPECT_EQ(!e, c.succeeds) << e.message();
  std::map<std::string, std::string> want;
  if (c.succeeds) {
    want = {{"dest.wav", "new"}};
  } else {
    // The one row that fails has an existing destination, so "old" must survive here as well as
    // the staged file.
    want = {{"staged", "new"}, {"dest.wav", "old"}};
    EXPECT_EQ(e, std::errc::file_exists);
  }
  // The whole directory is compared, so a staged file left after success or a stray temporary file
  // fails the row too.
  EXPECT_EQ(listing(dir.path()), want);
}

INSTANTIATE_TEST_SUITE_P(Move, MoveTable,
                         ::testing::Values(MoveCase{"ReplaceOverExisting", true, true, true},
                                           MoveCase{"ReplaceOntoNothing", false, true, true},
                                           MoveCase{"NewOntoNothing", false, false, true},
                                           MoveCase{"NewOntoExistingFails", true, false, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Move, ReplacedFileKeepsItsPermissionBitsAndOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the existing file another owner";
  TempDir dir;
  spit(dir / "staged", "new");
  spit(dir / "dest.wav", "old");
  ASSERT_EQ(::chmod((dir / "dest.wav").c_str(), 0640), 0);
  ASSERT_EQ(::chown((dir / "dest.wav").c_str(), 1234, 4321), 0);
  // Staged gets a mode other than 0640, so the check below cannot pass on the staged file's own
  // bits.
  ASSERT_EQ(::chmod((dir / "staged").c_str(), 0600), 0);
  ASSERT_FALSE(host::move(dir / "staged", dir / "dest.wav", true));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "dest.wav").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 4321u);
  EXPECT_EQ(slurp(dir / "dest.wav"), "new");
}

TEST(Move, RefusesPathsWithNulAndTouchesNothing) {
  TempDir dir;
  spit(dir / "staged", "new");
  std::string bad = dir / "a";
  // Cut at the NUL, as a C string would be, this path names "a" in the same directory; the listing
  // below shows that no such file was made.
  bad += '\0';
  bad += "b.wav";
  EXPECT_EQ(host::move(dir / "staged", bad, false), std::errc::invalid_argument);
  EXPECT_EQ(listing(dir.path()), (std::map<std::string, std::string>{{"staged", "new"}}));
}

// Another program creating the destination at the same moment must win or lose whole: a move
// without replace never overwrites what it wrote.
TEST(Move, NoReplaceNeverClobbersAFileThatAppearsAtTheLastMoment) {
  // Which side wins depends on scheduling, so the race is repeated, each round in its own
  // directory.
  for (int round = 0; round < 200; ++round) {
    TempDir dir;
    spit(dir / "staged", "ours");
    std::atomic<bool> go{false};
    std::thread other([&] {
      while (!go) {
      }
      // O_EXCL makes the open fail when the name exists, so this thread can never truncate or
      // overwrite the moved file.
      int fd = ::open((dir / "dest.wav").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd >= 0) {
        (void)!::write(fd, "theirs", 6);
        ::close(fd);
      }
    });
    go = true;
    std::error_code e = host::move(dir / "staged", dir / "dest.wav", false);
    // Joining before the listing ensures that "theirs" is fully written, or was never started,
    // when the files are read.
    other.join();
    auto files = listing(dir.path());
    if (!e) {
      // Ours landed first; theirs found the name taken and wrote nothing.
      EXPECT_EQ(files, (std::map<std::string, std::string>{{"dest.wav", "ours"}}));
    } else {
      EXPECT_EQ(e, std::errc::file_exists);
      EXPECT_EQ(files, (std::map<std::string, std::string>{{"dest.wav", "theirs"}, {"staged", "ours"}}));
    }
  }
}

}  // namespace
}  // namespace sorvinta::testing

// Crash safety of an overwrite: a writer killed with SIGKILL at any moment leaves the destination
// holding one whole version, the old or the new, never a mix or a part.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "service/files/commit.h"
#include "service/files/fs.h"
#include "support/files_fixture.h"

namespace sorvinta::testing {
namespace {

std::string version(size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = patternByte(i, seed);
  return s;
}

service::Digest sumOf(const std::string& bytes) {
  service::Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  return sha.finish();
}

// The writer: overwrites path with a and b in turn, as native-write does, until it is killed.
[[noreturn]] void overwriteForever(const std::string& path, const std::string& a, const std::string& b) {
  auto host = service::newHost("127.0.0.1:1", path + ".settings", "", "");
  host->replace = realMove;
  const std::string* next = slurp(path) == a ? &b : &a;
  service::Digest expected = sumOf(next == &b ? a : b);
  for (;;) {
    size_t at = 0;
    service::Source body = [&](char* buf, size_t n) {
      size_t take = std::min(n, next->size() - at);
      std::copy_n(next->data() + at, take, buf);
      at += take;
      return take;
    };
    auto [sum, err] = service::commit(*host, path, body, service::kFileLimit, true, &expected, nullptr);
    if (err) _exit(3);  // nothing else interferes: any failure is a fault
    expected = sum;
    next = next == &a ? &b : &a;
  }
}

TEST(CrashSafety, KilledWriterLeavesTheOldOrTheNewContentWhole) {
  TempDir dir;
  const std::string path = dir / "song.wav";
  const std::string a = version(24 << 20, 1), b = version(24 << 20, 2);
  spit(path, a);
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delayMs(0, 400);
  int sawA = 0, sawB = 0;
  for (int round = 0; round < 30; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) overwriteForever(path, a, b);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with status " << WEXITSTATUS(status);
    std::string now = slurp(path);
    bool whole = now == a || now == b;
    ASSERT_TRUE(whole) << "round " << round << ": the destination holds " << now.size()
                       << " bytes that are neither version";
    (now == a ? sawA : sawB)++;
    // Whatever the kill left beside it is only a staged or backup file; clear them for the next round.
    for (const auto& e : fs::directory_iterator(dir.path())) {
      std::string name = e.path().filename().string();
      if (name == "song.wav") continue;
      bool leftover = name.rfind(".tonvale-save-", 0) == 0 || name.rfind("song.wav.backup-", 0) == 0;
      ASSERT_TRUE(leftover) << "unexpected file " << name;
      fs::remove(e.path());
    }
  }
  std::cout << "destination after kills: old/new version " << sawA << "/" << sawB << "\n";
}

}  // namespace
}  // namespace sorvinta::testing

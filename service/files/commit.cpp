#include "service/files/commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <exception>
#include <string_view>
#include <vector>

namespace sorvinta::service {
namespace {

constexpr size_t kChunk = 1 << 20;

// Deletes a file on every way out unless it was handed on (moved into place or kept on purpose).
class Removal {
 public:
  explicit Removal(std::string path) : path_(std::move(path)) {}
  Removal(const Removal&) = delete;
  Removal& operator=(const Removal&) = delete;
  ~Removal() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

int writeAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t put = ::write(fd, data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += put;
    n -= static_cast<size_t>(put);
  }
  return 0;
}

// Fills buf from source until it is full or the source has ended. A request body arrives in
// pieces of a few kilobytes; hashing and writing each piece alone would cost a system call per
// piece and most of the time of a large save.
size_t fillFrom(const Source& source, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    size_t k = source(buf + got, n - got);
    if (k == 0) break;
    got += k;
  }
  return got;
}

// Whether two looks at a file show the same file with the same content as far as the system
// tells: same inode, size and modification and change times (to the nanosecond).
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Gives a finished staged file the permissions of any new file of this process (0666 less the
// umask), just before it becomes the destination. Failing that it stays private, which loses
// nothing.
void openUp(const std::string& path) { (void)::chmod(path.c_str(), 0666 & ~processUmask()); }

std::string nameFrom(const std::string& pattern) {
  std::string stem = pattern;
  if (!stem.empty() && stem.back() == '*') stem.pop_back();
  return stem + std::to_string(randomNumber());
}

// The backup's name: the destination's name, cut where the suffix would take the whole past the
// folder's longest name (on a character boundary, so the name stays valid UTF-8 text), then
// ".backup-" and the number's "*". Any name the folder holds can then be backed up.
std::string backupPattern(const std::string& folder, const std::string& name) {
  constexpr std::string_view kSuffix = ".backup-";
  constexpr size_t kNumber = 10;  // the longest unsigned 32-bit number
  long most = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (most <= 0) most = NAME_MAX;
  size_t keep = name.size();
  const size_t room = size_t(most) > kSuffix.size() + kNumber ? size_t(most) - kSuffix.size() - kNumber : 1;
  if (keep > room) {
    keep = room;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  }
  return name.substr(0, keep) + std::string(kSuffix) + "*";
}

}  // namespace

Owner ownerOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {true, st.st_uid, st.st_gid};
}

bool ownerLost(const Owner& before, const std::string& path) {
  const Owner now = ownerOf(path);
  return before.known && now.known && (now.uid != before.uid || now.gid != before.gid);
}

bool writable(const std::string& path) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return true;
  // A read-only mount refuses the staged file with its own message.
  return errno != EACCES && errno != EPERM;
}

Staged stage(const std::string& folder, const std::string& pattern, const Source& source, uint64_t limit,
             uint64_t least) {
  Staged out;
  std::string path;
  File file;
  for (;;) {
    path = (folder == "/" ? "" : folder) + "/" + nameFrom(pattern);
    if (path.find('\0') != std::string::npos) {
      out.err = Failure{systemMessage(EINVAL)};
      return out;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      file = File(fd);
      break;
    }
    if (errno != EEXIST) {
      out.err = Failure{systemMessage(errno)};
      return out;
    }
  }
  Removal removal(path);

  // Two buffers: one is filled and written while the hasher works through the other.
  std::array<std::vector<char>, 2> bufs{std::vector<char>(kChunk), std::vector<char>(kChunk)};
  uint64_t total = 0;
  try {
    PieceHasher sha;  // destroyed before the buffers it may still be reading
    size_t turn = 0;
    // One byte past the limit is enough to know the content is too large.
    while (total <= limit) {
      std::vector<char>& buf = bufs[turn ^= 1];
      const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), limit + 1 - total));
      const size_t got = fillFrom(source, buf.data(), want);
      if (got == 0) break;
      if (total + got > limit) {
        total += got;
        break;
      }
      sha.update(buf.data(), got);
      if (int e = writeAll(file.fd(), buf.data(), got)) {
        out.err = Failure{systemMessage(e)};
        return out;
      }
      total += got;
      if (got < want) break;  // the source has ended
    }
    out.sum = sha.finish();
  } catch (const std::exception& e) {
    out.err = Failure{e.what()};
    return out;
  }
  if (total < least || total > limit) {
    out.err = Failure{"保存データのサイズが範囲外です"};
    return out;
  }
  if (::fsync(file.fd()) != 0) {
    out.err = Failure{systemMessage(errno)};
    return out;
  }
  if (int e = file.close()) {
    out.err = Failure{systemMessage(e)};
    return out;
  }
  removal.keep();
  out.path = path;
  out.size = total;
  return out;
}

std::pair<Digest, Status> digest(const std::string& path) {
  Lookup look = regular(path);
  if (look.err) return {{}, look.err};
  if (look.info.size > kFileLimit) return {{}, Failure{"ファイルサイズが上限を超えています"}};
  auto [file, err] = openRead(path);
  if (err) return {{}, err};
  std::array<std::vector<char>, 2> bufs{std::vector<char>(kChunk), std::vector<char>(kChunk)};
  uint64_t total = 0;
  try {
    PieceHasher sha;  // destroyed before the buffers it may still be reading
    size_t turn = 0;
    while (total <= kFileLimit) {
      std::vector<char>& buf = bufs[turn ^= 1];
      size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), kFileLimit + 1 - total));
      ssize_t got;
      do {
        got = ::read(file.fd(), buf.data(), want);
      } while (got < 0 && errno == EINTR);
      if (got < 0) return {{}, Failure{systemMessage(errno)}};
      if (got == 0) break;
      sha.update(buf.data(), static_cast<size_t>(got));
      total += static_cast<uint64_t>(got);
    }
    if (total != look.info.size) return {{}, Failure{"ファイルが別の処理で変更されました"}};
    return {sha.finish(), std::nullopt};
  } catch (const std::exception& e) {
    return {{}, Failure{e.what()}};
  }
}

std::pair<Digest, Status> commit(Host& host, const std::string& destination, const Source& source,
                                 uint64_t limit, bool makeBackup, const Digest* expected, bool* retained) {
  const std::string folder = folderOf(destination);
  if (Lookup present = regular(destination); !present.err && !writable(destination)) {
    // A file this user may neither write nor read cannot be opened for its backup either.
    if (makeBackup && ::faccessat(AT_FDCWD, destination.c_str(), R_OK, AT_EACCESS) != 0)
      return {{}, Failure{"元ファイルを開けませんでした"}};
    return {{}, Failure{std::string(kReadOnly)}};
  }
  Staged staged = stage(folder, ".tonvale-save-*", source, limit);
  if (staged.err)
    return {{}, Failure{"一時ファイルに保存できませんでした。元のファイルには書き込んでいません"}};
  // After a successful move the staged name is gone and this does nothing.
  Removal stagedRemoval(staged.path);

  Lookup existing = regular(destination);
  if (existing.err && !existing.absent) return {{}, Failure{"保存先が通常のファイルではありません"}};
  const bool exists = !existing.err;

  std::string backupPath;
  std::optional<Removal> backupRemoval;
  if (exists && makeBackup) {
    constexpr std::string_view kChanged = "元ファイルに変更がありました。読み込み直してから保存してください";
    auto [original, openErr] = openRead(destination);
    struct stat before {};
    if (openErr || ::fstat(original.fd(), &before) != 0) return {{}, Failure{"元ファイルを開けませんでした"}};
    // The backup is only a safety copy beside the file, readable by its owner alone like every
    // staged file. An empty file has an empty backup. Its digest is that of the bytes read from
    // the file on disk to make it.
    Staged backup = stage(folder, backupPattern(folder, lastElement(destination)), fileSource(original.fd()),
                          kFileLimit, 0);
    struct stat after {};
    struct stat atPath {};
    const bool unchanged = ::fstat(original.fd(), &after) == 0 && sameFile(before, after) &&
                           ::lstat(destination.c_str(), &atPath) == 0 && sameFile(before, atPath);
    original.close();
    if (backup.err)
      return {{}, Failure{"バックアップを作れませんでした。元のファイルには書き込んでいません"}};
    backupPath = backup.path;
    backupRemoval.emplace(backupPath);
    // The file on disk must still be what the page last read, and what the backup holds: the
    // whole file was read, it is still the file at the path, nothing wrote to it meanwhile.
    if (!unchanged || backup.size != static_cast<uint64_t>(before.st_size))
      return {{}, Failure{std::string(kChanged)}};
    if (expected) {
      // The bytes the backup was made from came from the file itself; when they are the bytes
      // the page read, the file is that content and the backup a copy of it. Reading the file
      // once more could only find the same bytes again.
      if (backup.sum != *expected) return {{}, Failure{std::string(kChanged)}};
    } else {
      // With nothing to compare against, only a second read tells a file that another program
      // rewrote while it was copied (within one tick of the file times) from one that was left
      // alone.
      auto [now, digestErr] = digest(destination);
      if (digestErr || now != backup.sum) return {{}, Failure{std::string(kChanged)}};
    }
  }
  if (!exists && expected) return {{}, Failure{"元ファイルが見つかりません。読み込み直してください"}};
  // A replaced file's permissions are taken over by the move; a new one gets a new file's usual ones.
  if (!exists) openUp(staged.path);

  Status moved =
      host.replace ? host.replace(staged.path, destination, exists) : Status(Failure{"no move function"});
  if (moved) {
    if (backupRemoval) {
      backupRemoval->keep();
      return {{}, Failure{"保存できませんでした。バックアップ: " + lastElement(backupPath)}};
    }
    return {{}, Failure{"保存できませんでした。保存先を確認してください"}};
  }
  stagedRemoval.keep();
  if (backupRemoval) {
    backupRemoval->keep();
    auto [after, afterErr] = digest(destination);
    if (afterErr || after != staged.sum) {
      return {{}, Failure{"保存後の照合に失敗しました。バックアップ: " + lastElement(backupPath)}};
    }
    if (::unlink(backupPath.c_str()) != 0 && errno != ENOENT && retained) *retained = true;
  }
  return {staged.sum, std::nullopt};
}

NewFile saveNewFile(Host& host, const std::string& destination, const Source& source, uint64_t limit) {
  Lookup before = lookUp(destination);
  if (!before.err)
    return {Failure{"同じ名前のファイルがすでにあります。別の名前かフォルダーを選んでください。"}, true};
  if (!before.absent) return {Failure{"保存先を確認してください"}, false};
  Staged staged = stage(folderOf(destination), ".tonvale-save-*", source, limit);
  if (staged.err)
    return {Failure{"一時ファイルに保存できませんでした。元のファイルには書き込んでいません"}, false};
  Removal stagedRemoval(staged.path);
  openUp(staged.path);
  Status moved =
      host.replace ? host.replace(staged.path, destination, false) : Status(Failure{"no move function"});
  if (moved) {
    if (!lookUp(destination).err) {
      return {Failure{"同じ名前のファイルがすでにあります。別の名前かフォルダーを選んでください。"}, true};
    }
    return {Failure{"保存できませんでした。保存先を確認してください"}, false};
  }
  stagedRemoval.keep();
  return {};
}

}  // namespace sorvinta::service

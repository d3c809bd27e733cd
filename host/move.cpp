#include "host/move.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace sorvinta::host {
namespace {

std::error_code sysError(int e) { return {e, std::generic_category()}; }

std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The folder entry of a rename lives in the folder, not in the file: flushing the folder is what
// makes the new name survive a power cut.
std::error_code syncFolder(const std::string& path) {
  int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sysError(errno);
  int rc = ::fsync(fd);
  int e = errno;
  ::close(fd);
  // Some file systems cannot flush a folder at all; the rename itself has happened then.
  if (rc != 0 && e != EINVAL && e != EROFS) return sysError(e);
  return {};
}

// The staged file is a new inode; without this the saved file would take the staging defaults
// instead of the permissions the user gave the original.
void takeAttributes(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::lstat(to.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // The owner first: changing it may clear set-id bits that chmod then puts back. Refused
  // ownership changes (an ordinary user saving another user's file) keep the process's own.
  if (::chown(from.c_str(), st.st_uid, st.st_gid) != 0) {
    (void)::chown(from.c_str(), static_cast<uid_t>(-1), st.st_gid);
  }
  (void)::chmod(from.c_str(), st.st_mode & 07777);
}

std::error_code renameNoReplace(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
  constexpr unsigned kNoReplace = 1;  // RENAME_NOREPLACE
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), kNoReplace) == 0) return {};
  int e = errno;
  if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return sysError(e);
#endif
  // Without the flag: link fails with EEXIST when the name is taken, so nothing is clobbered;
  // only then is the staged name removed.
  if (::link(from.c_str(), to.c_str()) != 0) return sysError(errno);
  if (::unlink(from.c_str()) != 0) {
    int unlinkError = errno;
    ::unlink(to.c_str());
    return sysError(unlinkError);
  }
  return {};
}

}  // namespace

std::error_code move(const std::string& from, const std::string& to, bool replaceExisting) {
  if (from.find('\0') != std::string::npos || to.find('\0') != std::string::npos || from.empty() ||
      to.empty()) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  if (replaceExisting) {
    takeAttributes(from, to);
    if (::rename(from.c_str(), to.c_str()) != 0) return sysError(errno);
  } else if (auto e = renameNoReplace(from, to)) {
    return e;
  }
  if (auto e = syncFolder(to)) return e;
  if (folderOf(from) != folderOf(to)) return syncFolder(from);
  return {};
}

}  // namespace sorvinta::host

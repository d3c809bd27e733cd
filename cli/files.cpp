/*
 * Reads a regular file into memory, and writes a buffer to a newly created file that is flushed
 * before success is reported. Descriptors have a single owner that closes them when an error is
 * thrown.
 */
#include "cli/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/error.h"

namespace sorvinta::cli {

namespace {
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Hands the descriptor over, so the destructor cannot close the same number twice.
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

[[noreturn]] void systemFail(const std::string& what, const std::string& path, int error) {
  fail(what + " " + path + ": " + std::strerror(error));
}
}  // namespace

Bytes readFile(const std::string& path) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) systemFail("cannot open", path, errno);
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) systemFail("cannot read", path, errno);
  if (!S_ISREG(st.st_mode)) fail("not a regular file: " + path);
  Bytes out(size_t(st.st_size));
  size_t got = 0;
  // read may return less than asked, so it repeats up to the size fstat gave; bytes appended later
  // are not read.
  while (got < out.size()) {
    ssize_t n = ::read(f.fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) systemFail("cannot read", path, errno);
    if (n == 0) break;
    got += size_t(n);
  }
  out.resize(got);  // a file that shrank while being read
  return out;
}

void createFile(const std::string& path, View bytes) {
  // O_EXCL makes the existence check and the creation one step, so a file appearing just before is
  // still kept.
  Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (f.fd < 0) {
    if (errno == EEXIST) fail("output exists, not replaced: " + path);
    systemFail("cannot create", path, errno);
  }
  // The error is passed in by value because close and unlink may change errno.
  auto abandon = [&](int error) {
    ::close(f.release());
    ::unlink(path.c_str());
    systemFail("cannot write", path, error);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) abandon(errno);
    done += size_t(n);
  }
  if (::fsync(f.fd) != 0) abandon(errno);
  // close can report a late write error, so its result decides too.
  if (::close(f.release()) != 0) {
    int error = errno;
    ::unlink(path.c_str());
    systemFail("cannot write", path, error);
  }
}

}  // namespace sorvinta::cli

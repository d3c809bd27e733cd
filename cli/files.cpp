#include "cli/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/error.h"
#include "service/files/fs.h"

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

// openRead's text for anything at the path that is not a regular file.
constexpr std::string_view kNotRegular = "通常のファイルのみ選択できます";

[[noreturn]] void systemFail(const std::string& what, const std::string& path, int error) {
  fail(what + " " + path + ": " + std::strerror(error));
}
}  // namespace

Bytes readFile(const std::string& path) {
  // Opened as the editor opens a file it reads: without waiting on a FIFO or a device at the path
  // (a plain open would block until something writes to it), without following a final link,
  // and kept only when it is a regular file.
  auto [file, err] = service::openRead(path);
  if (err) {
    if (err->message == kNotRegular) fail("not a regular file: " + path);
    if (err->message == service::systemMessage(ELOOP)) fail("a symbolic link, not followed: " + path);
    fail("cannot open " + path + ": " + err->message);
  }
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) systemFail("cannot read", path, errno);
  // The editor's read limit: a larger file is refused before any of it is held in memory.
  if (uint64_t(st.st_size) > service::kFileLimit)
    fail("the file is larger than " + std::to_string(service::kFileLimit) +
         " bytes (501 MiB), the most the editor reads: " + path);
  Bytes out(size_t(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(file.fd(), out.data() + got, out.size() - got);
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

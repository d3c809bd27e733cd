/*
 * Looks up, opens, reads and hashes files for the code that saves and accepts them. Look-ups and
 * opens return a failure in their result, a read error inside a Source is thrown, and a failed
 * OpenSSL call ends the process. A File owns its descriptor, while fileSource only borrows the
 * number. PieceHasher and its worker thread take turns through pending_ under one mutex: update
 * sets it, the worker clears it once the piece is hashed, and finish waits for that before taking
 * the digest.
 */
#include "service/files/fs.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "sorvinta/facts.h"

namespace sorvinta::service {

Lookup lookUp(const std::string& path) {
  Lookup out;
  struct stat st {};
  // c_str() would end at an embedded NUL, so lstat would look at a shorter path than the one
  // given.
  if (path.find('\0') != std::string::npos) {
    out.err = Failure{systemMessage(EINVAL)};
    return out;
  }
  if (::lstat(path.c_str(), &st) != 0) {
    int e = errno;
    // Absence sets err as well, so a caller that accepts a missing file must test absent. Other
    // errors, such as ENOTDIR, leave it false.
    out.absent = e == ENOENT;
    out.err = Failure{systemMessage(e)};
    return out;
  }
  out.info.size = static_cast<uint64_t>(st.st_size);
  out.info.mode = st.st_mode;
  return out;
}

Lookup regular(const std::string& path) {
  Lookup out = lookUp(path);
  // info stays filled in here, so a nonzero mode beside err tells that something was found.
  if (!out.err && !S_ISREG(out.info.mode)) out.err = Failure{"通常のファイルのみ選択できます"};
  return out;
}

std::string extension(std::string_view path) {
  auto dot = path.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  // For "a.b/c" the last dot belongs to the folder, so there is no extension.
  if (path.find_first_of("/\\", dot) != std::string_view::npos) return {};
  return std::string(path.substr(dot));
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only ASCII letters change, whatever the locale; the bytes of multibyte UTF-8 characters pass
    // through untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool audioExtension(std::string_view ext) {
  std::string low = lowered(ext);
  for (auto t : facts::audioExtensions) {
    if (low == t) return true;
  }
  return false;
}

std::string lastElement(std::string_view path) {
  auto slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string systemMessage(int errnum) { return std::strerror(errnum); }

unsigned processUmask() {
  // umask() can only be read by setting it, which would race with files created by other
  // threads meanwhile; the kernel reports it in the process status instead.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0) {
      try {
        // The value is octal text: "0022" becomes 18, which is 022. Text without digits makes
        // stoul throw and leads to the fallback below.
        return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
      } catch (const std::exception&) {
        break;
      }
    }
  }
  return 022;
}

uint32_t randomNumber() {
  unsigned char b[4];
  if (RAND_bytes(b, sizeof b) != 1) std::abort();
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

File& File::operator=(File&& o) noexcept {
  // Without this test a self-move would close the very descriptor it should keep.
  if (this != &o) {
    close();
    fd_ = o.release();
  }
  return *this;
}

File::~File() { close(); }

int File::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

int File::close() {
  if (fd_ < 0) return 0;
  int rc = ::close(fd_);
  // Forgotten even when close fails: Linux has freed the number by then, and a second close could
  // hit a file another thread just opened.
  fd_ = -1;
  return rc == 0 ? 0 : errno;
}

std::pair<File, Status> openRead(const std::string& path) {
  if (path.find('\0') != std::string::npos) return {File(), Failure{systemMessage(EINVAL)}};
  // What is at the path now may not be what a look-up just saw: a FIFO or a device put there
  // meanwhile would block this open, and later reads, for as long as its other end likes. Opened
  // without waiting, and kept only when it is a regular file.
  File file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return {File(), Failure{systemMessage(errno)}};
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return {File(), Failure{systemMessage(errno)}};
  if (!S_ISREG(st.st_mode)) return {File(), Failure{"通常のファイルのみ選択できます"}};
  int flags = ::fcntl(file.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return {File(), Failure{systemMessage(errno)}};
  }
  return {std::move(file), std::nullopt};
}

Source fileSource(int fd) {
  // The descriptor must stay open for as long as the Source is used.
  return [fd](char* buf, size_t n) -> size_t {
    for (;;) {
      ssize_t got = ::read(fd, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) throw std::runtime_error(systemMessage(errno));
    }
  };
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(const void* data, size_t n) {
  if (n && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, n) != 1) std::abort();
}

Digest Sha256::finish() {
  Digest d{};
  unsigned len = 0;
  // Finalizing ends the context, so finish is called once, after the last update.
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d.data(), &len) != 1 || len != d.size())
    std::abort();
  return d;
}

PieceHasher::PieceHasher() : thread_([this] { run(); }) {}

PieceHasher::~PieceHasher() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  // Owner and worker wait on the same condition variable, each for its own condition.
  cv_.notify_all();
  thread_.join();
}

void PieceHasher::update(const char* data, size_t n) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !pending_; });
  data_ = data;
  n_ = n;
  pending_ = true;
  cv_.notify_all();
}

Digest PieceHasher::finish() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !pending_; });
  return sha_.finish();
}

void PieceHasher::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return pending_ || stop_; });
    // A piece in hand is hashed even when stopping: its owner waits for that before freeing it.
    if (pending_) {
      // Hashing runs unlocked; data_ and n_ stay put because update cannot replace them while
      // pending_ is true.
      lock.unlock();
      sha_.update(data_, n_);
      lock.lock();
      pending_ = false;
      cv_.notify_all();
    } else {
      return;
    }
  }
}

std::string hex(const Digest& d) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace sorvinta::service

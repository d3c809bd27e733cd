// File-system pieces the file routes share: look-ups that never follow a link, owned descriptors,
// SHA-256, and the names and limits of the service's files.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "service/host.h"

namespace sorvinta::service {

// Largest audio file read or written, and the backup of one (501 MiB).
inline constexpr uint64_t kFileLimit = 525'336'576;

using Digest = std::array<uint8_t, 32>;

// A pull stream of bytes: fills up to n bytes of buf, 0 at the end. Throws std::exception (for
// example ConnectionError from a request body) when the bytes cannot be had.
using Source = std::function<size_t(char* buf, size_t n)>;

struct FileInfo {
  uint64_t size = 0;
  unsigned mode = 0;  // st_mode
};

// The outcome of a look-up: info when err is empty; absent = nothing at all is at the path.
struct Lookup {
  FileInfo info;
  Status err;
  bool absent = false;
};

// The path looked up without following a symbolic link; a look-up error is returned as the
// system's text, and anything but a regular file as "通常のファイルのみ選択できます".
Lookup regular(const std::string& path);
// Whether anything (a link, a folder, ...) is at the path; err only for failures other than absence.
Lookup lookUp(const std::string& path);

// ".wav" for "a/b.WAV" keeps its case: the text from the last "." on, unless a "/" or "\" follows
// that dot; "" otherwise.
std::string extension(std::string_view path);
std::string lowered(std::string_view text);
// One of the audio extensions of facts/facts.json after lowering.
bool audioExtension(std::string_view ext);
// The last element of a path of this system ("b.wav" of "/a/b.wav"). Only "/" separates: a
// backslash is an ordinary character of a file name here.
std::string lastElement(std::string_view path);
// The folder part of a path ("/a" of "/a/b.wav", "/" of "/b.wav", "." without a separator).
std::string folderOf(const std::string& path);

std::string systemMessage(int errnum);
// The process's umask, read without changing it (022 when the system does not tell).
unsigned processUmask();
uint32_t randomNumber();  // from the OS cryptographic source

// One open descriptor, closed on destruction.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& o) noexcept : fd_(o.release()) {}
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  // Closes now; the errno of a failed close, 0 on success.
  int close();

 private:
  int fd_ = -1;
};

// Opens a regular file for reading without following a final symbolic link and without waiting
// on whatever else may be at the path; err when that fails or the file is not a regular one.
std::pair<File, Status> openRead(const std::string& path);
// A Source over an open descriptor; a read error throws with the system's text.
Source fileSource(int fd);

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, size_t n);
  Digest finish();

 private:
  void* ctx_;
};

// SHA-256 of a stream of pieces, hashed on a thread of its own: hashing one piece overlaps with
// reading or writing the next, and hashing alone takes as long as writing the bytes to the disk.
// A piece passed to update must stay unchanged until the next update or finish returns. Throws
// std::system_error when no thread can be started.
class PieceHasher {
 public:
  PieceHasher();
  ~PieceHasher();  // finishes the piece in hand first: its bytes may be freed right after
  PieceHasher(const PieceHasher&) = delete;
  PieceHasher& operator=(const PieceHasher&) = delete;
  // Waits until the previous piece is hashed, then hands this one over and returns.
  void update(const char* data, size_t n);
  Digest finish();

 private:
  void run();
  Sha256 sha_;
  std::mutex mu_;
  std::condition_variable cv_;
  const char* data_ = nullptr;
  size_t n_ = 0;
  bool pending_ = false, stop_ = false;
  std::thread thread_;  // last: it starts once every other member exists
};

std::string hex(const Digest& d);

}  // namespace sorvinta::service

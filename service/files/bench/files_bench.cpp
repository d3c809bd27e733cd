// How the file routes stream: the host's peak resident memory while a large body goes through
// native-write (it must stay far below the body's size), the throughput of native-read and
// native-write against a plain cp + sync of the same file on the same disk, and what the pieces
// of an overwrite cost one by one on that disk (hashing, reading, writing, flushing, staging).
//
//   files_bench [folder] [megabytes]     (defaults: the temporary folder, 500)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/move.h"
#include "service/files/commit.h"
#include "service/files/grants.h"
#include "service/host.h"
#include "service/server.h"

namespace {

namespace fs = std::filesystem;
using sorvinta::service::Failure;
using sorvinta::service::Status;
using Seconds = std::chrono::duration<double>;

// Ends the process at the first failure, so callers can use their results without an error path of
// their own.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "files_bench: %s\n", what.c_str());
  std::exit(1);
}

// Each byte follows from its position and the seed, so a run can be repeated with the same data.
// With offset 0 and seed 7 the first byte is 0 and the second is the low byte of 324027, which is
// 187.
void fill(std::vector<char>& buf, uint64_t offset, unsigned seed) {
  for (size_t i = 0; i < buf.size(); ++i)
    buf[i] = static_cast<char>(((offset + i) * 2654435761u + seed) >> 13);
}

// Writes in pieces of 1 MiB and cuts the last one to fit: 500,000,000 bytes are 476 full pieces
// and one of 877,824. The flush at the end keeps this file's unwritten pages out of the timings
// that follow.
void writeFile(const fs::path& path, uint64_t size, unsigned seed) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot create " + path.string());
  std::vector<char> buf(1 << 20);
  for (uint64_t at = 0; at < size; at += buf.size()) {
    fill(buf, at, seed);
    size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at));
    if (::write(fd, buf.data(), n) != static_cast<ssize_t>(n)) die("write failed");
  }
  ::fsync(fd);
  ::close(fd);
}

// The host in a process of its own, so that its peak memory is its own.
struct HostProcess {
  pid_t pid = -1;
  // What request() needs to reach the child: the address, the path prefix, the key header's value
  // and the id granted for the test file.
  std::string addr, prefix, key, id;
};

// Forks a child that runs the server and reports its address, prefix, key and file id as one line
// through a pipe. The parent returns once it has that line. The fork comes before this program
// starts any thread, so the child begins from a simple state.
HostProcess startHost(const fs::path& file, const fs::path& settings) {
  int p[2];
  if (::pipe(p) != 0) die("pipe");
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  HostProcess h;
  h.pid = ::fork();
  if (h.pid < 0) die("fork");
  if (h.pid == 0) {
    ::close(p[0]);
    // Blocked before the server thread starts, which inherits the mask. SIGTERM then stays pending
    // for sigwait below instead of killing the process, even if it arrives early.
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    auto [listener, err] = sorvinta::service::listenLoopback();
    // The child leaves through _exit, so it does not run the parent's exit handlers or flush its
    // copied output buffers. An exit before the line is written shows up in the parent as a
    // missing line.
    if (err) _exit(2);
    auto host = sorvinta::service::newHost(listener->address(), settings.string(), "", "");
    // The same move the editor uses, so the measured overwrite includes its rename and folder
    // flush.
    host->replace = [](const std::string& from, const std::string& to, bool replace) -> Status {
      if (auto e = sorvinta::host::move(from, to, replace)) return Failure{e.message()};
      return std::nullopt;
    };
    auto g = sorvinta::service::granted(*host, file.string());
    if (g.err) _exit(3);
    std::string line = host->addr + " " + host->prefix + " " + host->key + " " + g.id + "\n";
    if (::write(p[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
    ::close(p[1]);
    sorvinta::service::Server server(*host, *listener);
    std::thread serving([&] { server.serve(); });
    int sig = 0;
    // Waits here while the server thread works. Closing the server has to come before the join,
    // since it is what ends serve().
    sigwait(&term, &sig);
    server.close();
    serving.join();
    _exit(0);
  }
  ::close(p[1]);
  // The parent has closed its own write end, so a child that exits early ends the read loop with
  // an empty line instead of leaving it blocked.
  std::string line;
  char c;
  while (::read(p[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(p[0]);
  char addr[64], prefix[80], key[80], id[80];
  // The widths are one below the array sizes, which leaves room for the closing NUL.
  if (std::sscanf(line.c_str(), "%63s %79s %79s %79s", addr, prefix, key, id) != 4) die("host did not start");
  h.addr = addr, h.prefix = prefix, h.key = key, h.id = id;
  return h;
}

// The text after the last colon is the port, converted to network byte order; the text before it
// is the IPv4 address.
int connectTo(const std::string& addr) {
  auto colon = addr.rfind(':');
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(colon + 1))));
  ::inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) die("connect");
  return fd;
}

// A send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a closed connection into an error that die reports, not a SIGPIPE that ends the process
// silently.
void sendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t put = ::send(fd, data, n, MSG_NOSIGNAL);
    if (put <= 0) die("send");
    data += put;
    n -= static_cast<size_t>(put);
  }
}

// One request with a body of bodySize bytes (none when 0). Returns the status and
// counts the answer's bytes without keeping them.
int request(const HostProcess& h, const std::string& method, const std::string& rest, uint64_t bodySize,
            uint64_t* answerBytes) {
  int fd = connectTo(h.addr);
  // "Connection: close" makes the server end the connection after its answer, and that is how the
  // receive loop below knows it has everything.
  std::string head = method + " " + h.prefix + rest + " HTTP/1.1\r\nHost: " + h.addr +
                     "\r\nConnection: close\r\nSec-Fetch-Site: same-origin\r\nX-Tonvale-Key: " + h.key +
                     "\r\n";
  if (bodySize) head += "Content-Length: " + std::to_string(bodySize) + "\r\n";
  head += "\r\n";
  sendAll(fd, head.data(), head.size());
  // The body repeats one piece made beforehand: making every byte as it is sent would put the
  // client's own work into the time of the route.
  std::vector<char> piece(8 << 20);
  fill(piece, 0, 7);
  // With 500,000,000 bytes this sends the 8 MiB piece 59 times and then 5,072,128 bytes of it.
  for (uint64_t at = 0; at < bodySize; at += piece.size())
    sendAll(fd, piece.data(), static_cast<size_t>(std::min<uint64_t>(piece.size(), bodySize - at)));
  std::vector<char> buf(1 << 20);
  std::string first;
  // Counts the status line and headers too, so the total is larger than the body alone.
  uint64_t total = 0;
  for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;) {
    // Keeps the start of the answer even when it arrives in small pieces; a few bytes more than 16
    // do no harm.
    if (first.size() < 16) first.append(buf.data(), std::min<size_t>(static_cast<size_t>(n), 16));
    total += static_cast<uint64_t>(n);
  }
  ::close(fd);
  if (answerBytes) *answerBytes = total;
  // In "HTTP/1.1 200" the code stands at positions 9 to 11, so 12 bytes are needed; a shorter
  // answer gives 0.
  return first.size() >= 12 ? std::atoi(first.substr(9, 3).c_str()) : 0;
}

// Megabytes of 1,000,000 bytes: 500,000,000 bytes in 2 s give 250.
double rate(uint64_t bytes, Seconds s) { return static_cast<double>(bytes) / 1e6 / s.count(); }

template <typename F>
Seconds timed(F&& f) {
  // The steady clock does not jump when the system time is changed.
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::steady_clock::now() - t0;
}

// The ratio is time against time, so smaller is faster: 0.5 s beside a copy of 2 s prints 0.25.
void step(const char* what, Seconds s, Seconds cp) {
  std::printf("  %-38s %6.2f s  (%5.2f x cp + sync)\n", what, s.count(), s.count() / cp.count());
}

// The pieces of an overwrite of file, each alone, in the order commit runs them. The file has
// just been read (as the page's check before an overwrite reads it), so it is in the page cache.
void steps(const fs::path& dir, const fs::path& file, uint64_t size, Seconds cp) {
  namespace svc = sorvinta::service;
  // One buffer serves the steps in turn. The read step overwrites it with bytes of the file, which
  // is harmless because the later steps depend only on the size.
  std::vector<char> buf(4 << 20);
  fill(buf, 0, 3);
  std::printf("steps of an overwrite, alone:\n");
  // No file is touched, so this is the share of the hash alone. finish() is called for its cost
  // and its result dropped.
  step("SHA-256 of the size, in memory", timed([&] {
         svc::Sha256 sha;
         for (uint64_t at = 0; at < size; at += buf.size())
           sha.update(buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at)));
         (void)sha.finish();
       }),
       cp);
  step("read of the file (cached), no hash", timed([&] {
         int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
         while (::read(fd, buf.data(), buf.size()) > 0) {
         }
         ::close(fd);
       }),
       cp);
  step("digest (read + SHA-256)", timed([&] {
         if (svc::digest(file.string()).second) die("digest failed");
       }),
       cp);
  const fs::path plain = dir / "plain.bin";
  // Opened outside the timed parts and kept open across two of them: the write step reaches only
  // the page cache, and the fsync step then shows what the disk itself costs.
  int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  step("write of the size (page cache)", timed([&] {
         for (uint64_t at = 0; at < size; at += buf.size()) {
           size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at));
           if (::write(fd, buf.data(), n) != static_cast<ssize_t>(n)) die("write failed");
         }
       }),
       cp);
  step("fsync of that", timed([&] { ::fsync(fd); }), cp);
  ::close(fd);
  fs::remove(plain);
  uint64_t given = 0;
  // Hands out the buffer again and again until size bytes are given, then returns 0 as the end.
  // The count is capped by what is left, so size - given cannot go below zero.
  svc::Source memory = [&](char* out, size_t n) -> size_t {
    size_t k = static_cast<size_t>(std::min<uint64_t>({n, buf.size(), size - given}));
    std::memcpy(out, buf.data(), k);
    given += k;
    return k;
  };
  svc::Staged staged;
  // The staged file is kept, since the last step moves it into place. It lies in the same folder
  // as the target, as a rename within one file system needs.
  step("stage from memory (write, hash, flush)",
       timed([&] { staged = svc::stage(dir.string(), ".tonvale-save-*", memory, svc::kFileLimit); }), cp);
  if (staged.err) die("stage failed");
  svc::Staged backup;
  // The original stays open until stage has returned, because the source reads from its
  // descriptor. The time covers reading the file as well as writing the copy.
  step("backup stage from the file", timed([&] {
         auto [original, err] = svc::openRead(file.string());
         if (err) die("open failed");
         backup = svc::stage(dir.string(), "bench.wav.backup-*", svc::fileSource(original.fd()),
                             svc::kFileLimit, 0);
       }),
       cp);
  if (backup.err) die("backup failed");
  fs::remove(backup.path);
  // Comes last because it replaces the file that the earlier steps read.
  step("move over the file (rename, folder flush)", timed([&] {
         if (sorvinta::host::move(staged.path, file.string(), true)) die("move failed");
       }),
       cp);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  // Without an argument this is 500,000,000 bytes. Text that is no number becomes 0 and is refused
  // below.
  uint64_t size = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 500) * 1'000'000ull;
  if (size == 0 || size > sorvinta::service::kFileLimit) die("size must be 1 to 525 MB");
  // mkdtemp writes the final name over the X characters, so it needs a writable string, and dir is
  // taken from it only afterwards.
  std::string tmpl = (base / "sorvinta-files-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) die("cannot make a folder in " + base.string());
  const fs::path dir = tmpl, file = dir / "bench.wav";
  writeFile(file, size, 1);

  // The yardstick for the other times. The sync makes the copy reach the disk, as a save does, but
  // it also flushes unrelated data, so a busy machine makes it slower.
  auto t0 = std::chrono::steady_clock::now();
  std::string cp = "cp '" + file.string() + "' '" + (dir / "copy.wav").string() + "' && sync";
  if (std::system(cp.c_str()) != 0) die("cp failed");
  Seconds cpTime = std::chrono::steady_clock::now() - t0;
  fs::remove(dir / "copy.wav");

  HostProcess h = startHost(file, dir / "settings.json");
  uint64_t got = 0;
  t0 = std::chrono::steady_clock::now();
  int readStatus = request(h, "GET", "native-read?id=" + h.id, 0, &got);
  Seconds readTime = std::chrono::steady_clock::now() - t0;
  t0 = std::chrono::steady_clock::now();
  // The body is as long as the file itself, so the write, the read and the copy can be compared
  // directly.
  int writeStatus = request(h, "POST", "native-write?id=" + h.id + "&backup=1", size, nullptr);
  Seconds writeTime = std::chrono::steady_clock::now() - t0;

  ::kill(h.pid, SIGTERM);
  // wait4 returns the usage of this one child, so the peak excludes the client's buffers. The
  // signal has to be sent first, as the child otherwise goes on serving and the wait would not
  // end.
  int status = 0;
  rusage usage{};
  ::wait4(h.pid, &status, 0, &usage);

  // The count includes headers, so a value below the size means the body was cut short. The folder
  // is removed before die because that ends the process without reaching the clean-up at the end.
  if (readStatus != 200 || got < size) {
    fs::remove_all(dir);
    die("native-read answered " + std::to_string(readStatus));
  }
  if (writeStatus != 204) {
    fs::remove_all(dir);
    die("native-write answered " + std::to_string(writeStatus));
  }
  const double peakKiB = static_cast<double>(usage.ru_maxrss);  // ru_maxrss is in KiB
  double peakMiB = peakKiB / 1024.0;
  std::printf("file                 %.0f MB\n", static_cast<double>(size) / 1e6);
  std::printf("cp + sync            %8.1f MB/s\n", rate(size, cpTime));
  // Here the copy's time is divided by the route's, so larger is faster, the reverse of step(): a
  // read of 1 s beside a copy of 2 s prints 2.00.
  std::printf("native-read          %8.1f MB/s  (%.2f x cp + sync)\n", rate(size, readTime),
              cpTime.count() / readTime.count());
  std::printf("native-write         %8.1f MB/s  (%.2f x cp + sync; stage, backup, checks, move)\n",
              rate(size, writeTime), cpTime.count() / writeTime.count());
  // A peak of 51,200 KiB prints as 50.0 MiB, which is 10.5% of a body of 500,000,000 bytes.
  std::printf("host peak resident   %8.1f MiB   (%.1f%% of the body)\n", peakMiB,
              100.0 * peakKiB * 1024.0 / static_cast<double>(size));
  // Runs after the host has exited, so the two do not compete for the disk.
  steps(dir, file, size, cpTime);
  fs::remove_all(dir);
  return 0;
}

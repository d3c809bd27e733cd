// The service under a load of stuck connections: a server process (the real Host and server with
// the product's limits) and, in this process, N connections that never finish (a third send
// nothing, a third announce a body they never send, a third pipeline requests and never read
// the answers), then the page's own requests while all of them are open.
//   service_load_bench [--nofile LIMIT] [N...]      (default N: 100 300 1000)
// --nofile sets the server's soft descriptor limit (default: as inherited). Prints, per N, how
// many page requests were answered and the worst and median answer times.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/host.h"
#include "service/server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

[[noreturn]] void serveChild(int out, long nofile) {
  if (nofile > 0) {
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = static_cast<rlim_t>(nofile);
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  auto [listener, err] = sorvinta::service::listenLoopback();
  if (err) std::_Exit(1);
  // Settings are never used here: a path in a folder nothing creates.
  const std::string settings =
      (std::filesystem::temp_directory_path() / ("sorvinta-no-settings-" + std::to_string(::getpid())) / "settings.json")
          .string();
  auto host = sorvinta::service::newHost(listener->address(), settings,
                                         std::string(sorvinta::service::kBasePlaceholder) +
                                             std::string(sorvinta::service::kKeyPlaceholder) + "</html>",
                                         "notices\n");
  sorvinta::service::Server server(*host, *listener);
  std::string line = host->addr + " " + host->prefix + "\n";
  if (::write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(1);
  ::close(out);
  server.serve();
  std::_Exit(0);
}

int connectTo(const std::string& addr, bool narrow) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (narrow) {
    int small = 2048;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(addr.find(':') + 1))));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void sendAll(int fd, const std::string& data) {
  for (size_t at = 0; at < data.size();) {
    ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) return;  // a full window: the rest stays unsent, as a stuck client's would
    at += static_cast<size_t>(n);
  }
}

// One page request on a fresh connection; the time to its whole answer, or none within 5 s.
std::optional<Clock::duration> pageRequest(const std::string& addr, const std::string& prefix) {
  auto start = Clock::now();
  int fd = connectTo(addr, false);
  if (fd < 0) return std::nullopt;
  sendAll(fd, "GET " + prefix + "notices HTTP/1.1\r\nHost: " + addr + "\r\nConnection: close\r\n\r\n");
  std::string got;
  char buf[4096];
  auto until = start + 5s;
  bool whole = false;
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    int left =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    if (::poll(&p, 1, std::max(left, 1)) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    if (got.starts_with("HTTP/1.1 200") && got.ends_with("notices\n")) {
      whole = true;
      break;
    }
  }
  ::close(fd);
  if (!whole) return std::nullopt;
  return Clock::now() - start;
}

void run(int n, long nofile) {
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    serveChild(out[1], nofile);
  }
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  const std::string addr = line.substr(0, line.find(' ')), prefix = line.substr(line.find(' ') + 1);

  std::string pipelined;
  for (int i = 0; i < 2000; ++i) pipelined += "GET /x HTTP/1.1\r\nHost: " + addr + "\r\n\r\n";
  const std::string announced = "POST /x HTTP/1.1\r\nHost: " + addr + "\r\nContent-Length: 1000\r\n\r\n";
  std::vector<int> stuck;
  for (int i = 0; i < n; ++i) {
    int kind = i % 3;
    int fd = connectTo(addr, kind == 2);
    if (fd < 0) continue;
    if (kind == 1) sendAll(fd, announced);
    if (kind == 2) sendAll(fd, pipelined);
    stuck.push_back(fd);
  }
  std::this_thread::sleep_for(500ms);  // the server has taken in what it can

  std::vector<Clock::duration> times;
  int sent = 0;
  for (; sent < 100; ++sent) {
    if (auto t = pageRequest(addr, prefix)) times.push_back(*t);
    std::this_thread::sleep_for(50ms);
  }
  std::sort(times.begin(), times.end());
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf(
      "%5d stuck connections (%zu opened): page requests answered %zu/%d, worst %.1f ms, median %.1f ms\n", n,
      stuck.size(), times.size(), sent, times.empty() ? 0.0 : ms(times.back()),
      times.empty() ? 0.0 : ms(times[times.size() / 2]));
  for (int fd : stuck) ::close(fd);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  long nofile = 0;
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--nofile" && i + 1 < argc) {
      nofile = std::atol(argv[++i]);
    } else {
      counts.push_back(std::atoi(argv[i]));
    }
  }
  if (counts.empty()) counts = {100, 300, 1000};
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  std::printf("server descriptor limit: %ld (inherited soft limit %llu)\n",
              nofile > 0 ? nofile : static_cast<long>(lim.rlim_cur),
              static_cast<unsigned long long>(lim.rlim_cur));
  for (int n : counts) run(n, nofile);
}

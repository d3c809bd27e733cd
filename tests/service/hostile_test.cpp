// The server frame against clients that never finish: silent connections, announced bodies that
// never come, pipelined requests whose answers are never read, and floods of connections. Each
// ends within the server's limits (short ones here), and the page's own requests are answered
// meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "service/host.h"
#include "service/server.h"
#include "support/live_server.h"
#include "support/raw_http.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sorvinta::testing::LiveServer;
using sorvinta::testing::RawConnection;

const std::string kTemplate = std::string("<!doctype html><html><body>") +
                              std::string(sorvinta::service::kBasePlaceholder) +
                              std::string(sorvinta::service::kKeyPlaceholder) + "</body></html>";

std::unique_ptr<LiveServer> serve(sorvinta::service::ServerOptions options) {
  return LiveServer::forHost(
      [](const std::string& addr) {
        return sorvinta::service::newHost(addr, sorvinta::testing::unusedSettingsPath(), kTemplate, "notices\n");
      },
      std::move(options));
}

// The page's request: the right Host and prefix, answered 200 with the notices.
std::string pageRequest(sorvinta::service::Host& h) {
  return "GET " + h.prefix + "notices HTTP/1.1\r\nHost: " + h.addr + "\r\n\r\n";
}

// A connection whose client receives little: what the server writes backs up after a few
// kilobytes instead of the several megabytes loopback buffers take by default.
std::unique_ptr<RawConnection> narrowConnection(const std::string& addr) {
  auto c = std::make_unique<RawConnection>(addr, [](int fd) {
    int small = 2048;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  });
  return c;
}

enum class Kind { Silent, BodyNeverSent, NeverReads };

TEST(Hostile, ThreeHundredStuckConnectionsEndWithinTheIdleLimitAndThePageIsAnswered) {
  sorvinta::service::ServerOptions options;
  options.headerTimeout = 1s;
  options.idleTimeout = 1500ms;
  auto live = serve(options);
  auto& h = live->host();

  // Requests that name no prefix of the service: what a local process can send that never saw
  // the page. Their 404 answers fill a narrow client's window many times over.
  std::string pipelined;
  for (int i = 0; i < 2000; ++i) pipelined += "GET /x HTTP/1.1\r\nHost: " + h.addr + "\r\n\r\n";
  const std::string announced = "POST /x HTTP/1.1\r\nHost: " + h.addr + "\r\nContent-Length: 1000\r\n\r\n";

  struct Stuck {
    Kind kind;
    std::unique_ptr<RawConnection> conn;
  };
  std::vector<Stuck> stuck;
  for (int i = 0; i < 300; ++i) {
    Kind kind = i % 10 == 0 ? Kind::NeverReads : i % 2 ? Kind::Silent : Kind::BodyNeverSent;
    auto conn = kind == Kind::NeverReads ? narrowConnection(live->address())
                                         : std::make_unique<RawConnection>(live->address());
    if (kind == Kind::BodyNeverSent) {
      // The answer comes at once (no route reads a body under a wrong prefix); the server then
      // reads the announced body away to keep the connection, and waits for it.
      ASSERT_TRUE(conn->send(announced));
      auto r = conn->response();
      ASSERT_TRUE(r) << i;
      EXPECT_EQ(r->status, 404);
    } else if (kind == Kind::NeverReads) {
      ASSERT_TRUE(conn->send(pipelined));
    }
    stuck.push_back({kind, std::move(conn)});
  }
  const auto opened = Clock::now();

  // The page is served while all of them are open.
  for (int i = 0; i < 3; ++i) {
    RawConnection page(live->address());
    auto sent = Clock::now();
    ASSERT_TRUE(page.send(pageRequest(h)));
    auto r = page.response();
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->status, 200);
    EXPECT_LT(Clock::now() - sent, 1s) << i;
  }

  // Every stuck connection ends within the idle limit of its last wait (and the header's for a
  // silent one), with a margin for a loaded machine.
  const auto until = opened + options.headerTimeout + options.idleTimeout + 3s;
  for (size_t i = 0; i < stuck.size(); ++i) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    EXPECT_TRUE(stuck[i].conn->endedWithin(std::max(left, 1ms)))
        << "connection " << i << " of kind " << static_cast<int>(stuck[i].kind) << " still open";
  }
}

// At the connection limit a newcomer makes room by closing the oldest connection that never
// carried a page request; the page's kept-alive connection is never the one closed.
TEST(Hostile, AtTheConnectionLimitTheOldestStrangerMakesRoom) {
  sorvinta::service::ServerOptions options;
  options.connectionLimit = 16;  // header and idle limits stay long: only the limit acts here
  auto live = serve(options);
  auto& h = live->host();

  RawConnection kept(live->address());
  ASSERT_TRUE(kept.send(pageRequest(h)));
  ASSERT_TRUE(kept.response());

  std::vector<std::unique_ptr<RawConnection>> strangers;
  for (int i = 0; i < 40; ++i) strangers.push_back(std::make_unique<RawConnection>(live->address()));

  RawConnection fresh(live->address());
  auto sent = Clock::now();
  ASSERT_TRUE(fresh.send(pageRequest(h)));
  auto r = fresh.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_LT(Clock::now() - sent, 2s);

  // The kept-alive page connection still serves.
  ASSERT_TRUE(kept.send(pageRequest(h)));
  auto again = kept.response();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);

  // The oldest strangers were closed, the newest still wait for their header.
  size_t closed = 0;
  for (auto& s : strangers) closed += s->endedWithin(100ms) ? 1u : 0u;
  EXPECT_GE(closed, 40u - 14u);
  EXPECT_TRUE(strangers.front()->endedWithin(0ms));
  EXPECT_FALSE(strangers.back()->endedWithin(0ms));
}

// No socket of the server reaches a program it starts: a child that execs lists its own
// descriptors, and none of them is the listener or a connection.
TEST(Hostile, NoSocketOfTheServerReachesAStartedProgram) {
  auto live = serve({});
  auto& h = live->host();
  RawConnection conn(live->address());
  ASSERT_TRUE(conn.send(pageRequest(h)));
  ASSERT_TRUE(conn.response());  // an accepted connection is open now, kept alive

  // Every socket of this process; the test's own client sockets are close-on-exec, so any of
  // these in the child's list came from the server.
  std::set<std::string> serverSockets;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path(), ec).string();
    if (target.starts_with("socket:")) serverSockets.insert(target);
  }
  ASSERT_FALSE(serverSockets.empty());

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], 1);
    ::execl("/bin/sh", "sh", "-c", "for f in /proc/$$/fd/*; do readlink \"$f\"; done; exit 0", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string listed;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) listed.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << listed;
  for (const auto& s : serverSockets)
    EXPECT_EQ(listed.find(s), std::string::npos) << s << " inherited:\n" << listed;
}

}  // namespace

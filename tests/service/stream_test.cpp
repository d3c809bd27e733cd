// The server frame's streams: request bodies reach the route while they are still arriving,
// responses leave while the route is still writing, and close() ends every connection at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "service/http.h"
#include "support/live_server.h"
#include "support/raw_http.h"

namespace {

using namespace std::chrono_literals;
using sorvinta::service::Request;
using sorvinta::service::ResponseWriter;
using sorvinta::testing::LiveServer;
using sorvinta::testing::RawConnection;

constexpr size_t kBig = 64u << 20;

char patternAt(uint64_t i) { return static_cast<char>((i * 131 + (i >> 16)) & 0xff); }
std::string pattern(uint64_t from, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = patternAt(from + i);
  return s;
}

std::string head(const std::string& addr, const std::string& method, const std::string& extra) {
  return method + " /stream HTTP/1.1\r\nHost: " + addr + "\r\n" + extra + "\r\n";
}

TEST(Stream, RequestBodyReachesTheRouteWhileArriving) {
  std::promise<void> firstChunk;
  auto gotFirst = firstChunk.get_future();
  LiveServer live([&](ResponseWriter& w, Request& r) {
    std::string buf(65536, '\0');
    uint64_t total = 0;
    size_t largest = 0;
    bool same = true;
    for (size_t n; (n = r.readBody(buf.data(), buf.size())) > 0;) {
      if (total == 0) firstChunk.set_value();
      for (size_t i = 0; i < n && same; ++i) same = buf[i] == patternAt(total + i);
      total += n;
      largest = std::max(largest, n);
    }
    w.write(200, std::to_string(total) + (same ? " same" : " differs") +
                     (largest <= buf.size() ? "" : " overlong") +
                     (r.contentLength() == kBig ? "" : " length"));
  });
  RawConnection conn(live.address());
  ASSERT_TRUE(conn.send(head(live.address(), "POST", "Content-Length: " + std::to_string(kBig) + "\r\n")));
  const size_t piece = 1u << 20;
  ASSERT_TRUE(conn.send(pattern(0, piece)));
  // The route has bytes before most of the body was even sent: nothing holds the body whole.
  ASSERT_EQ(gotFirst.wait_for(20s), std::future_status::ready);
  for (uint64_t at = piece; at < kBig; at += piece) ASSERT_TRUE(conn.send(pattern(at, piece)));
  auto r = conn.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, std::to_string(kBig) + " same");
}

TEST(Stream, BodyForms) {
  struct Case {
    const char* name;
    std::string headers, body, expect;
  };
  const std::vector<Case> cases = {
      {"chunked", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world"},
      {"no body", "", "", ""},
      {"empty body", "Content-Length: 0\r\n", "", ""},
      {"small body", "Content-Length: 3\r\n", "abc", "abc"},
  };
  LiveServer live([](ResponseWriter& w, Request& r) {
    std::string all;
    if (!r.readAll(all, 1 << 20)) return sorvinta::service::writeError(w, 413, "too long");
    w.write(200, all);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(live.address());
    ASSERT_TRUE(conn.send(head(live.address(), "POST", c.headers) + c.body));
    auto r = conn.response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, c.expect);
  }
}

TEST(Stream, ExpectContinueIsAnsweredWhenTheRouteReads) {
  LiveServer live([](ResponseWriter& w, Request& r) {
    std::string all;
    r.readAll(all, 100);
    w.write(200, all);
  });
  RawConnection conn(live.address());
  ASSERT_TRUE(conn.send(head(live.address(), "POST", "Content-Length: 4\r\nExpect: 100-continue\r\n")));
  std::string interim = conn.receiveSome(10s);
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(conn.send("data"));
  auto r = conn.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "data");
}

TEST(Stream, ResponseLeavesWhileTheRouteWrites) {
  std::promise<void> clientHasBytes;
  auto clientReady = clientHasBytes.get_future();
  std::atomic<bool> waited{false};
  LiveServer live([&](ResponseWriter& w, Request&) {
    w.setHeader("Content-Type", "application/octet-stream");
    w.begin(200, kBig);
    const size_t piece = 1u << 20;
    w.chunk(pattern(0, piece));
    // The rest is written only once the client has received the first bytes.
    waited = clientReady.wait_for(20s) == std::future_status::ready;
    for (uint64_t at = piece; at < kBig; at += piece) w.chunk(pattern(at, piece));
  });
  RawConnection conn(live.address());
  ASSERT_TRUE(conn.send(head(live.address(), "GET", "")));
  std::string data;
  size_t bodyStart = std::string::npos;
  while (bodyStart == std::string::npos || data.size() == bodyStart) {
    std::string more = conn.receiveSome(20s);
    ASSERT_FALSE(more.empty());
    data += more;
    if (bodyStart == std::string::npos && data.find("\r\n\r\n") != std::string::npos)
      bodyStart = data.find("\r\n\r\n") + 4;
  }
  EXPECT_NE(data.find("Content-Length: " + std::to_string(kBig)), std::string::npos);
  clientHasBytes.set_value();
  uint64_t got = 0;
  bool same = true;
  auto check = [&](std::string_view part) {
    for (size_t i = 0; i < part.size() && same; ++i) same = part[i] == patternAt(got + i);
    got += part.size();
  };
  check(std::string_view(data).substr(bodyStart));
  while (got < kBig) {
    std::string more = conn.receiveSome(20s);
    ASSERT_FALSE(more.empty()) << got;
    check(more);
  }
  EXPECT_EQ(got, kBig);
  EXPECT_TRUE(same);
  EXPECT_TRUE(waited);
}

// What the frame does when a route fails or falls short; the connection ends where the client
// could otherwise take a partial body for a whole one.
TEST(Stream, RouteOutcomes) {
  struct Case {
    const char* name;
    std::function<void(ResponseWriter&, Request&)> route;
    int status;  // 0: no whole response arrives
    std::string body;
  };
  const std::vector<Case> cases = {
      {"short streamed body", [](ResponseWriter& w, Request&) { w.begin(200, 1000), w.chunk("only ten.."); },
       0, ""},
      {"throws before writing", [](ResponseWriter&, Request&) { throw std::runtime_error("boom"); }, 500,
       "内部エラーが発生しました\n"},
      {"throws after starting",
       [](ResponseWriter& w, Request&) {
         w.begin(200, 10);
         w.chunk("12345");
         throw std::runtime_error("boom");
       },
       0, ""},
      {"writes nothing", [](ResponseWriter&, Request&) {}, 200, ""},
      {"no content", [](ResponseWriter& w, Request&) { w.write(204, ""); }, 204, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveServer live(c.route);
    RawConnection conn(live.address());
    ASSERT_TRUE(conn.send(head(live.address(), "GET", "")));
    auto r = conn.response();
    if (c.status == 0) {
      EXPECT_FALSE(r.has_value());
      EXPECT_TRUE(conn.eof());
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, c.status);
      EXPECT_EQ(r->body, c.body);
      EXPECT_EQ(r->has("content-length"), c.status != 204);
      // The connection serves on: a HEAD request next gets the head alone, then a GET its answer.
      ASSERT_TRUE(conn.send(head(live.address(), "HEAD", "") + head(live.address(), "GET", "")));
      auto headOnly = conn.response(true);
      ASSERT_TRUE(headOnly);
      EXPECT_EQ(headOnly->status, c.status);
      auto again = conn.response();
      ASSERT_TRUE(again);
      EXPECT_EQ(again->status, c.status);
      EXPECT_EQ(again->body, c.body);
    }
  }
}

// A refusal that leaves a large body unread still reaches the client, then the connection ends;
// a small unread body is read away and the connection serves on.
TEST(Stream, UnreadBodies) {
  LiveServer live([](ResponseWriter& w, Request&) { sorvinta::service::writeError(w, 403, "no"); });
  {
    RawConnection conn(live.address());
    ASSERT_TRUE(
        conn.send(head(live.address(), "POST", "Content-Length: 100000000\r\n") + std::string(4096, 'x')));
    auto r = conn.response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(r->header("connection"), "close");
    EXPECT_TRUE(conn.closedWithin(10s));
  }
  {
    // Refused before the client sent the body it announced with Expect: the client may never
    // send it, so this response is the connection's last, and no "100 Continue" follows it.
    RawConnection conn(live.address());
    ASSERT_TRUE(conn.send(head(live.address(), "POST", "Content-Length: 5\r\nExpect: 100-continue\r\n")));
    auto r = conn.response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(r->header("connection"), "close");
    EXPECT_TRUE(conn.closedWithin(10s));
  }
  {
    RawConnection conn(live.address());
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(
          conn.send(head(live.address(), "POST", "Content-Length: 5000\r\n") + std::string(5000, 'x')));
      auto r = conn.response();
      ASSERT_TRUE(r) << i;
      EXPECT_EQ(r->status, 403);
    }
  }
}

// A kept-alive connection outlives the header's limit while idle and ends at the idle limit. The
// limits are shortened here; the product's are 10 and 30 seconds.
TEST(Stream, IdleConnectionEndsAtTheIdleLimit) {
  sorvinta::service::ServerOptions options;
  options.headerTimeout = 200ms;
  options.idleTimeout = 900ms;
  LiveServer live([](ResponseWriter& w, Request&) { w.write(200, "ok"); }, options);
  RawConnection conn(live.address());
  ASSERT_TRUE(conn.send(head(live.address(), "GET", "")));
  ASSERT_TRUE(conn.response());
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(conn.closedWithin(10s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 800ms);
}

TEST(Stream, CloseEndsEveryConnectionAtOnce) {
  std::promise<void> inRoute;
  auto routeEntered = inRoute.get_future();
  LiveServer live([&](ResponseWriter& w, Request& r) {
    if (r.method() == "POST") {
      inRoute.set_value();
      std::string all;
      r.readAll(all, 1 << 20);  // blocks: the client never sends the body
    }
    w.write(200, "ok");
  });
  RawConnection idle(live.address());
  ASSERT_TRUE(idle.send(head(live.address(), "GET", "")));
  ASSERT_TRUE(idle.response());
  RawConnection busy(live.address());
  ASSERT_TRUE(busy.send(head(live.address(), "POST", "Content-Length: 1000\r\n")));
  ASSERT_EQ(routeEntered.wait_for(10s), std::future_status::ready);
  RawConnection fresh(live.address());  // accepted, header not yet sent

  std::thread closer([&] { live.stop(); });  // from another thread than serve()'s
  closer.join();
  EXPECT_TRUE(idle.closedWithin(5s));
  EXPECT_TRUE(busy.closedWithin(5s));
  EXPECT_TRUE(fresh.closedWithin(5s));
}

// close() before serve() and close() twice: serve() returns at once, nothing is left listening.
TEST(Stream, CloseBeforeServeAndTwice) {
  auto [listener, err] = sorvinta::service::listenLoopback();
  ASSERT_FALSE(err);
  EXPECT_TRUE(listener->address().starts_with("127.0.0.1:"));
  sorvinta::service::Server server([](ResponseWriter& w, Request&) { w.write(200, "ok"); }, *listener);
  server.close();
  server.close();
  auto served = std::async(std::launch::async, [&] { server.serve(); });
  EXPECT_EQ(served.wait_for(10s), std::future_status::ready);
  listener->close();
  listener->close();
}

// With no descriptor left, opening the listener gives its error value instead of throwing (the
// event loop under the acceptor needs descriptors of its own); once some are free it opens.
// Exits with 0 when both hold; run in a child, since it uses up the process's descriptors.
[[noreturn]] void listenWithoutDescriptors() {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_cur, 256);
  ::setrlimit(RLIMIT_NOFILE, &lim);
  std::vector<int> held;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) held.push_back(fd);
  int code = 0;
  try {
    auto [listener, err] = sorvinta::service::listenLoopback();
    if (listener || !err || err->message != "アプリ内の接続を開始できません。") code = 1;
  } catch (...) {
    code = 2;
  }
  for (int fd : held) ::close(fd);
  if (code == 0) {
    auto [listener, err] = sorvinta::service::listenLoopback();
    if (!listener || err) code = 3;
  }
  std::_Exit(code);
}

TEST(Stream, ListenWithoutDescriptorsIsAnErrorValue) {
  EXPECT_EXIT(listenWithoutDescriptors(), ::testing::ExitedWithCode(0), "");
}

}  // namespace

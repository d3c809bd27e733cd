// Admission and dispatch through a real loopback socket: every request goes through the server
// and Host::ServeHTTP exactly as the page's requests do.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "service/host.h"
#include "service/routes.h"
#include "service/server.h"
#include "support/live_server.h"
#include "support/raw_http.h"

namespace {

using namespace std::chrono_literals;
using sorvinta::testing::LiveServer;
using sorvinta::testing::RawConnection;
using sorvinta::testing::RawResponse;

// Sends hand-written HTTP requests to a live server on a loopback socket and compares status,
// headers and body with what is expected. The fixture starts a server and puts its address, path
// prefix and key into request texts. A table of requests covers the admission checks, and further
// tests cover the rendered page, kept-alive connections and the header limits. Two tests start
// their own server instead, because they need host callbacks or a shorter timeout set up before it
// runs.
const std::string kTemplate = std::string("<!doctype html><html><head><script>const encoderBase=\"") +
                              std::string(sorvinta::service::kBasePlaceholder) + "\";const encoderToken=\"" +
                              std::string(sorvinta::service::kKeyPlaceholder) +
                              "\";</script></head><body><div id=\"tnDiag\"></div></body></html>";
const std::string kNotices = "Third-party notices\n\n==========\n\nLICENSE\n\n==========\n";

// No HTTP status is negative, so this marker can share the status field with real codes.
constexpr int kAdmitted = -1;  // any answer but 403: the request passed admission
const std::string kNotFound = "404 page not found\n";
// The two 403 texts tell which check refused: this one comes from the same-page check, the next
// from the origin and key checks.
const std::string kNotSamePage = "同じ画面からのみ利用できます\n";
const std::string kNotPermitted = "許可されていない接続です\n";

// GoogleTest builds a new fixture object for each test, so a test may change its host, as the
// broken template test does, without disturbing the others.
class Admission : public ::testing::Test {
 protected:
  // The host is built inside the callback because newHost needs the address, which is handed to
  // the callback.
  void SetUp() override {
    live = LiveServer::forHost([](const std::string& addr) {
      return sorvinta::service::newHost(addr, sorvinta::testing::unusedSettingsPath(), kTemplate, kNotices);
    });
  }
  sorvinta::service::Host& host() { return live->host(); }

  // {addr}, {prefix}, {page}, {key}, {port} in a request text stand for the live values.
  std::string fill(std::string text) {
    auto& h = host();
    std::string port = h.addr.substr(h.addr.find(':') + 1);
    static constexpr char hex[] = "0123456789ABCDEF";
    // Escapes only the first character after the slash: an 'a' is 0x61, so the path begins with
    // /%61 and the rest follows unchanged. The server has to decode the path before it compares
    // the prefix.
    std::string escaped =
        "/%" + std::string{hex[h.prefix[1] >> 4], hex[h.prefix[1] & 15]} + h.prefix.substr(2);
    std::string wrong = h.key;
    // Picks a digit that surely differs from the one in place, so the key keeps its length and is
    // wrong in exactly one position.
    wrong[31] = wrong[31] == '0' ? '1' : '0';
    std::string upper = h.key;
    // The cast matters because toupper is undefined for negative char values.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The closing brace is part of each token, so {key} does not match inside {key_short} and the
    // order of the entries is free. The 65 characters of {prefix_noslash} are the leading slash
    // and the 64 after it.
    const std::pair<std::string, std::string> tokens[] = {{"{addr}", h.addr},
                                                          {"{prefix}", h.prefix},
                                                          {"{prefix_noslash}", h.prefix.substr(0, 65)},
                                                          {"{prefix_escaped}", escaped},
                                                          {"{page}", h.pageURL()},
                                                          {"{key}", h.key},
                                                          {"{key_short}", h.key.substr(0, 63)},
                                                          {"{key_wrong}", wrong},
                                                          {"{key_upper}", upper},
                                                          {"{port}", port}};
    // The search starts from the beginning after each replacement, so a token may occur many
    // times. A value must not contain its own token, or the loop would not end.
    for (const auto& [token, value] : tokens)
      for (size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), value);
    return text;
  }

  // Owns the server and its host. References from host() are valid only as long as this pointer
  // holds them.
  std::unique_ptr<LiveServer> live;
};

// The request may contain the tokens of fill(), which are replaced just before sending, and the
// name appears in the trace of a failed check.
struct Case {
  const char* name;
  std::string request;  // request line and header lines, without the final blank line
  int status;           // or kAdmitted
  std::string body;     // expected body where it is checked ("" = not checked)
};

// The order shows in which answer wins when a request fails more than one check. A foreign path
// without same-page headers gets 404, so host and prefix come first. A POST to the page without
// those headers gets the same-page 403, so that check precedes the route lookup. An unknown
// native- route without the key gets 403 and with it 404, so the key is also checked before the
// lookup.
TEST_F(Admission, EachCheckInItsOrder) {
  // Header pieces begin with a line break and do not end with one, so they can be joined in any
  // number after the request line.
  const std::string same = "\r\nSec-Fetch-Site: same-origin";
  const std::string host = "\r\nHost: {addr}";
  const std::vector<Case> cases = {
      {"page", "GET {prefix} HTTP/1.1" + host, 200, ""},
      {"page with a query", "GET {prefix}?x=1 HTTP/1.1" + host, 200, ""},
      {"page through a percent-escaped prefix", "GET {prefix_escaped} HTTP/1.1" + host, 200, ""},
      {"host by name", "GET {prefix} HTTP/1.1\r\nHost: localhost:{port}", 404, kNotFound},
      {"host without port", "GET {prefix} HTTP/1.1\r\nHost: 127.0.0.1", 404, kNotFound},
      {"no host header", "GET {prefix} HTTP/1.0", 404, kNotFound},
      {"prefix without its slash", "GET {prefix_noslash} HTTP/1.1" + host, 404, kNotFound},
      {"root path", "GET / HTTP/1.1" + host, 404, kNotFound},
      {"another prefix", "GET /" + std::string(64, 'a') + "/ HTTP/1.1" + host, 404, kNotFound},
      {"notices without same-page headers", "GET {prefix}notices HTTP/1.1" + host, 200, kNotices},
      {"POST to the page, same page", "POST {prefix} HTTP/1.1" + host + same + "\r\nContent-Length: 0", 404,
       kNotFound},
      {"POST to the page, no same-page headers", "POST {prefix} HTTP/1.1" + host + "\r\nContent-Length: 0",
       403, kNotSamePage},
      {"POST to notices, same page", "POST {prefix}notices HTTP/1.1" + host + same + "\r\nContent-Length: 0",
       404, kNotFound},
      {"cross-site, no referer", "POST {prefix}ping HTTP/1.1" + host + "\r\nSec-Fetch-Site: cross-site", 403,
       kNotSamePage},
      {"same-site is not same-origin", "POST {prefix}ping HTTP/1.1" + host + "\r\nSec-Fetch-Site: same-site",
       403, kNotSamePage},
      {"same-origin in other case", "POST {prefix}ping HTTP/1.1" + host + "\r\nSec-Fetch-Site: Same-Origin",
       403, kNotSamePage},
      {"cross-site with the page's referer",
       "POST {prefix}nothing-here HTTP/1.1" + host + "\r\nSec-Fetch-Site: cross-site\r\nReferer: {page}x",
       404, kNotFound},
      {"referer of the base without its slash",
       "POST {prefix}nothing-here HTTP/1.1" + host + "\r\nReferer: http://{addr}{prefix_noslash}", 403,
       kNotSamePage},
      {"referer of another host",
       "POST {prefix}nothing-here HTTP/1.1" + host + "\r\nReferer: http://localhost:{port}{prefix}", 403,
       kNotSamePage},
      {"origin of the page", "POST {prefix}nothing-here HTTP/1.1" + host + same + "\r\nOrigin: http://{addr}",
       404, kNotFound},
      {"empty origin", "POST {prefix}nothing-here HTTP/1.1" + host + same + "\r\nOrigin: ", 404, kNotFound},
      {"origin that differs",
       "POST {prefix}nothing-here HTTP/1.1" + host + same + "\r\nOrigin: http://localhost:{port}", 403,
       kNotPermitted},
      {"null origin", "POST {prefix}nothing-here HTTP/1.1" + host + same + "\r\nOrigin: null", 403,
       kNotPermitted},
      {"referer admitted, origin differs",
       "POST {prefix}nothing-here HTTP/1.1" + host + "\r\nReferer: {page}\r\nOrigin: http://evil.example",
       403, kNotPermitted},
      {"native- without key", "GET {prefix}native-read?id=x HTTP/1.1" + host + same, 403, kNotPermitted},
      {"native- with a short key",
       "GET {prefix}native-read?id=x HTTP/1.1" + host + same + "\r\nX-Tonvale-Key: {key_short}", 403,
       kNotPermitted},
      {"native- with a key one character wrong",
       "GET {prefix}native-read?id=x HTTP/1.1" + host + same + "\r\nX-Tonvale-Key: {key_wrong}", 403,
       kNotPermitted},
      {"native- with the key in upper case",
       "GET {prefix}native-read?id=x HTTP/1.1" + host + same + "\r\nX-Tonvale-Key: {key_upper}", 403,
       kNotPermitted},
      {"native- with the key and a longer one",
       "GET {prefix}native-read?id=x HTTP/1.1" + host + same + "\r\nX-Tonvale-Key: {key}0", 403,
       kNotPermitted},
      {"native- with the key",
       "GET {prefix}native-read?id=x HTTP/1.1" + host + same + "\r\nX-Tonvale-Key: {key}", kAdmitted, ""},
      {"unknown native- without key", "POST {prefix}native-nothing HTTP/1.1" + host + same, 403,
       kNotPermitted},
      {"unknown native- with the key",
       "POST {prefix}native-nothing HTTP/1.1" + host + same + "\r\nX-Tonvale-Key: {key}", 404, kNotFound},
      {"bare native- with the key",
       "POST {prefix}native- HTTP/1.1" + host + same + "\r\nX-Tonvale-Key: {key}", 404, kNotFound},
      {"six letters are not a native- route", "POST {prefix}native HTTP/1.1" + host + same, 404, kNotFound},
      {"native- route by its wrong method, with the key",
       "GET {prefix}native-write HTTP/1.1" + host + same + "\r\nX-Tonvale-Key: {key}", 404, kNotFound},
      {"origin is checked before the key",
       "GET {prefix}native-read?id=x HTTP/1.1" + host + same + "\r\nOrigin: http://x\r\nX-Tonvale-Key: {key}",
       403, kNotPermitted},
      {"same-page is checked before the key", "GET {prefix}native-read?id=x HTTP/1.1" + host, 403,
       kNotSamePage},
      {"settings GET without key", "GET {prefix}settings HTTP/1.1" + host + same, kAdmitted, ""},
      {"dirty without key", "POST {prefix}dirty?value=0 HTTP/1.1" + host + same + "\r\nContent-Length: 0",
       kAdmitted, ""},
      {"ping without key", "POST {prefix}ping HTTP/1.1" + host + same + "\r\nContent-Length: 0", kAdmitted,
       ""},
      {"settings by PUT", "PUT {prefix}settings HTTP/1.1" + host + same + "\r\nContent-Length: 0", 404,
       kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A connection for each case keeps an answer that closes the connection from affecting the
    // next one.
    RawConnection conn(live->address());
    // The first line break ends the last header line, the second is the blank line that ends the
    // header.
    ASSERT_TRUE(conn.send(fill(c.request) + "\r\n\r\n"));
    auto r = conn.response();
    ASSERT_TRUE(r.has_value());
    if (c.status == kAdmitted)
      EXPECT_NE(r->status, 403) << r->body;
    else
      EXPECT_EQ(r->status, c.status) << r->body;
    // These six headers are checked outside the status branches, so refusals and 404 answers must
    // carry them as well as the page.
    EXPECT_EQ(r->header("cache-control"), "no-store");
    EXPECT_EQ(r->header("x-content-type-options"), "nosniff");
    EXPECT_EQ(r->header("referrer-policy"), "same-origin");
    EXPECT_EQ(r->header("x-frame-options"), "DENY");
    EXPECT_EQ(r->header("cross-origin-opener-policy"), "same-origin");
    EXPECT_EQ(r->header("cross-origin-embedder-policy"), "require-corp");
    if (!c.body.empty()) {
      EXPECT_EQ(r->body, c.body);
    }
    if (r->status >= 400) {
      EXPECT_EQ(r->header("content-type"), "text/plain; charset=utf-8");
    }
  }
}

// A refused request reaches no route: nothing it asks for happens. The last request of the
// table is admitted, so the same requests are seen to change the state once they pass.
TEST(AdmissionState, RefusalsChangeNothing) {
  std::string dir = (std::filesystem::temp_directory_path() / "sorvinta-admission-XXXXXX").string();
  // mkdtemp replaces the X characters in the string's own buffer, so dir holds the real name only
  // after this call and the settings path must be built later.
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::string settings = dir + "/settings.json";
  // Declared before the server, which captures it by reference, so it outlives the server even
  // when an assertion leaves the test early. It is atomic because the callback may run on another
  // thread than the checks.
  std::atomic<int> closes{0};
  auto live = LiveServer::forHost([&](const std::string& addr) {
    auto h = sorvinta::service::newHost(addr, settings, kTemplate, kNotices);
    h->closeWindow = [&] { ++closes; };
    // Answers with a path at once, with no dialog to wait for. A refused native-open must never
    // get as far as this, and the check for empty files below watches for it.
    h->chooseOpen = [](const std::string&) {
      return std::pair<std::vector<std::string>, sorvinta::service::Status>{{"/etc/hostname"}, {}};
    };
    return h;
  });
  auto& h = live->host();
  struct Refusal {
    const char* name;
    std::string rest, headers;
    bool admitted;
  };
  const std::string page = h.pageURL();
  const std::vector<Refusal> cases = {
      {"dirty, not same page", "dirty?value=1", "", false},
      {"dirty, foreign origin", "dirty?value=1",
       "Sec-Fetch-Site: same-origin\r\nOrigin: http://localhost\r\n", false},
      {"settings, not same page", "settings", "Sec-Fetch-Site: cross-site\r\n", false},
      {"quit, foreign referer", "quit", "Referer: http://localhost/\r\n", false},
      {"native-open, wrong key", "native-open",
       "Sec-Fetch-Site: same-origin\r\nX-Tonvale-Key: " + std::string(64, '0') + "\r\n", false},
      {"dirty, admitted by referer", "dirty?value=1", "Referer: " + page + "\r\n", true},
  };
  // The dirty flag is not reset between requests, so the admitted case has to stay last: a refusal
  // placed after it would find the flag already set and fail.
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(live->address());
    // Only the settings request has a body, so its Content-Length is 7 and that of the others is
    // 0.
    std::string body = c.rest == "settings" ? "{\"a\":1}" : "";
    ASSERT_TRUE(conn.send("POST " + h.prefix + c.rest + " HTTP/1.1\r\nHost: " + h.addr + "\r\n" + c.headers +
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    auto r = conn.response();
    ASSERT_TRUE(r);
    // Compares both ways: a refusal must answer 403, and the admitted request must not.
    EXPECT_EQ(r->status == 403, !c.admitted);
    EXPECT_EQ(h.dirty.load(), c.admitted);
    EXPECT_EQ(closes.load(), 0);
    EXPECT_FALSE(std::filesystem::exists(settings));
    // The host's file table is shared with the threads that serve requests, so it is read under
    // the host's lock.
    std::lock_guard lock(h.mu);
    EXPECT_TRUE(h.files.empty());
  }
  // The server goes first, so nothing can still use the folder while it is removed. The reference
  // h is invalid from here on.
  live.reset();
  std::filesystem::remove_all(dir);
}

TEST_F(Admission, PageIsRenderedWithItsHeaders) {
  RawConnection conn(live->address());
  ASSERT_TRUE(conn.send(fill("GET {prefix} HTTP/1.1\r\nHost: {addr}\r\n\r\n")));
  auto r = conn.response();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("content-type"), "text/html; charset=utf-8");
  // The policy is compared as a whole string, so a change to a directive or to their order has to
  // be made here too.
  EXPECT_EQ(
      r->header("content-security-policy"),
      "default-src 'none'; script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'; style-src 'unsafe-inline'; "
      "img-src data: blob: 'self'; font-src data: 'self'; connect-src 'self'; media-src blob: data: 'self'; "
      "worker-src blob:; base-uri 'none'; object-src 'none'; form-action 'none'; frame-ancestors 'none'");
  // A second rendering must give the same bytes as the one served, so render() may not put
  // anything in the page that varies from call to call.
  auto [page, err] = host().render();
  ASSERT_FALSE(err);
  EXPECT_EQ(r->body, page);
  // Checks on its own that the key reached the page, since the comparison above would also hold if
  // both renderings lacked it.
  EXPECT_NE(r->body.find(host().key), std::string::npos);
}

TEST_F(Admission, BrokenTemplateAnswers500WithTheRenderMessage) {
  // Replaced while the server is already running, so the test relies on the page being rendered
  // from this field on request and not at start-up.
  host().pageTemplate = "<html>no placeholders</html>";
  RawConnection conn(live->address());
  ASSERT_TRUE(conn.send(fill("GET {prefix} HTTP/1.1\r\nHost: {addr}\r\n\r\n")));
  auto r = conn.response();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "画面コードの接続設定が見つかりません\n");
  EXPECT_EQ(r->header("content-type"), "text/plain; charset=utf-8");
  // The content policy belongs to a rendered page only, so it must not be set before rendering has
  // succeeded.
  EXPECT_FALSE(r->has("content-security-policy"));
}

TEST_F(Admission, KeptAliveConnectionServesRequestsInTurn) {
  RawConnection conn(live->address());
  // The empty entry is the page itself. Placing it between two requests for the notices shows that
  // each answer ends where it should, or the next one would be read from the wrong place.
  for (const char* rest : {"notices", "", "notices"}) {
    ASSERT_TRUE(conn.send(fill(std::string("GET {prefix}") + rest + " HTTP/1.1\r\nHost: {addr}\r\n\r\n")));
    auto r = conn.response();
    ASSERT_TRUE(r.has_value()) << rest;
    EXPECT_EQ(r->status, 200);
  }
}

// The header limit: a header just inside it is served, one past it is refused by the server.
TEST_F(Admission, HeaderSizeLimit) {
  struct Limit {
    size_t padding;
    bool served;
  };
  const std::string base = fill("GET {prefix}notices HTTP/1.1\r\nHost: {addr}\r\nX-Pad: ");
  // The whole header, request line and closing blank line included, of exactly the limit.
  const size_t exact = sorvinta::service::kHeaderLimit - base.size() - 4;
  // The exact value and the one after it test the edge to the byte, and the round numbers lie
  // clearly on either side.
  for (Limit l : {Limit{15000, true}, Limit{exact, true}, Limit{exact + 1, false}, Limit{17000, false},
                  Limit{200000, false}}) {
    SCOPED_TRACE(l.padding);
    RawConnection conn(live->address());
    // The result is ignored because the server may close the connection before it has taken all of
    // a long header.
    conn.send(base + std::string(l.padding, 'a') + "\r\n\r\n");
    auto r = conn.response();
    if (l.served) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->status, 200);
    } else {
      // The 431 answer may be lost when the connection closes with unread bytes, so a missing
      // answer is accepted, but one that arrives must have this status. The close itself is
      // required either way.
      if (r) {
        EXPECT_EQ(r->status, 431);
      }
      EXPECT_TRUE(conn.closedWithin(5s));
    }
  }
}

// A header dribbled in a byte at a time still has to be complete within its time limit (shortened
// here from the product's 10 seconds).
TEST(AdmissionLimits, SlowHeaderClosesTheConnection) {
  sorvinta::service::ServerOptions options;
  options.headerTimeout = 1s;
  auto live = LiveServer::forHost(
      [](const std::string& addr) {
        return sorvinta::service::newHost(addr, sorvinta::testing::unusedSettingsPath(), kTemplate, kNotices);
      },
      options);
  auto& h = live->host();
  RawConnection conn(live->address());
  // The blank line is left out, so the header stays unfinished however many bytes follow.
  ASSERT_TRUE(conn.send("GET " + h.prefix + "notices HTTP/1.1\r\nHost: " + h.addr + "\r\n"));
  auto start = std::chrono::steady_clock::now();
  bool closed = false;
  // The 10 seconds bound the test itself, so a server that never closes makes it fail and not
  // hang.
  while (std::chrono::steady_clock::now() - start < 10s) {
    // Each turn sends one byte and waits up to 50 ms, far less than the 1 s limit, so a timeout
    // restarted by every read would not fire. A failed send also counts as closed.
    if (!conn.send("X") || conn.closedWithin(50ms)) {
      closed = true;
      break;
    }
  }
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(closed);
  // It was not cut off early: the limit is the header's, not a per-read one.
  EXPECT_GE(took, 900ms);
}

}  // namespace

// The route "player" through a real loopback socket: the audio thread's player script that the
// page template carries in its comment "<!--tnPlayer ... -->", answered as JavaScript to the
// page's own requests only (the same admission as every route but the page and the notices),
// and 404 when the template carries no such comment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/host.h"
#include "service/routes.h"
#include "support/live_server.h"
#include "support/raw_http.h"

namespace {

using sorvinta::testing::LiveServer;
using sorvinta::testing::RawConnection;

// Serves a small page template through LiveServer and asks for the script over a raw socket,
// checking who receives it and what exactly is sent. templateWith builds the page around a given
// comment, serve starts a host on it, and get sends one request on a new connection and reduces
// the response to an Answer. The first test varies the request against one server; the second
// varies the template, with a new server for each.
const std::string kScript = "class P extends AudioWorkletProcessor {}\nregisterProcessor('p', P);\n";

// Each placeholder stands here exactly once, as the host's render demands, so extra must contain
// neither.
std::string templateWith(const std::string& extra) {
  return std::string("<!doctype html><html><head><script>const encoderBase=\"") +
         std::string(sorvinta::service::kBasePlaceholder) + "\";const encoderToken=\"" +
         std::string(sorvinta::service::kKeyPlaceholder) + "\";</script></head><body>" + extra +
         "<div id=\"tnDiag\"></div></body></html>";
}

// The page is captured by copy, so the host maker does not depend on how long the caller's string
// lives.
std::unique_ptr<LiveServer> serve(const std::string& page) {
  return LiveServer::forHost([page](const std::string& addr) {
    return sorvinta::service::newHost(addr, sorvinta::testing::unusedSettingsPath(), page, "notices\n");
  });
}

struct Answer {
  int status;
  std::string type, body;
};

// The prefix already ends in a slash, so "player" is appended directly. headers must be whole
// lines, each with its own CRLF, because the blank line that ends the header follows at once.
// Methods other than GET announce an empty body.
Answer get(LiveServer& live, const std::string& headers, const std::string& method = "GET") {
  auto& h = live.host();
  RawConnection conn(live.address());
  EXPECT_TRUE(conn.send(method + " " + h.prefix + "player HTTP/1.1\r\nHost: " + h.addr + "\r\n" + headers +
                        (method == "GET" ? "" : "Content-Length: 0\r\n") + "\r\n"));
  auto r = conn.response();
  // Status 0 matches no expected status, so a missing response fails the caller's check instead of
  // dereferencing an empty optional.
  if (!r) return {0, "", ""};
  return {r->status, r->header("content-type"), r->body};
}

TEST(Player, TheTemplatesScriptToThePageOnly) {
  auto live = serve(templateWith("<!--tnPlayer\n" + kScript + "-->"));
  const std::string page = live->host().pageURL();
  const std::string origin = "http://" + live->host().addr;
  struct Case {
    const char* name;
    std::string headers, method;
    int status;
  };
  // Admission needs same-origin fetch metadata or, without it, the page's own referer; an Origin
  // that is sent must match as well. The POST row carries headers that earn a GET its 200, so its
  // 404 comes from the method alone.
  const std::vector<Case> cases = {
      {"same-origin fetch metadata", "Sec-Fetch-Site: same-origin\r\n", "GET", 200},
      {"same-origin with the page's origin", "Sec-Fetch-Site: same-origin\r\nOrigin: " + origin + "\r\n",
       "GET", 200},
      {"the page's referer, no fetch metadata", "Referer: " + page + "\r\n", "GET", 200},
      {"the page's referer and origin", "Referer: " + page + "\r\nOrigin: " + origin + "\r\n", "GET", 200},
      {"no same-page headers", "", "GET", 403},
      {"cross-site", "Sec-Fetch-Site: cross-site\r\n", "GET", 403},
      {"same-site", "Sec-Fetch-Site: same-site\r\n", "GET", 403},
      {"another page's referer", "Referer: http://localhost/\r\n", "GET", 403},
      {"same-origin, foreign origin", "Sec-Fetch-Site: same-origin\r\nOrigin: http://evil.example\r\n", "GET",
       403},
      {"a POST", "Sec-Fetch-Site: same-origin\r\n", "POST", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = get(*live, c.headers, c.method);
    EXPECT_EQ(a.status, c.status) << a.body;
    if (c.status == 200) {
      EXPECT_EQ(a.type, "text/javascript; charset=utf-8");
      // Equality also fixes the edges: the line break after the comment's opening word is not part
      // of the script, while the script's own last line break is.
      EXPECT_EQ(a.body, kScript);
    } else {
      EXPECT_EQ(a.type, "text/plain; charset=utf-8");
      // A refusal must not carry any of the script along in its error text.
      EXPECT_EQ(a.body.find("registerProcessor"), std::string::npos);
    }
  }
}

TEST(Player, WithoutTheCommentOrItsEndThereIsNone) {
  // In turn: no comment at all, a comment that is never closed, and one with a space before its
  // opening word, which does not count as the marker.
  for (const std::string& extra :
       {std::string(""), "<!--tnPlayer\n" + kScript, "<!-- tnPlayer\n" + kScript + "-->"}) {
    SCOPED_TRACE(extra);
    auto live = serve(templateWith(extra));
    // These headers pass admission, as the first test shows, so the 404 can only come from the
    // template.
    Answer a = get(*live, "Sec-Fetch-Site: same-origin\r\n");
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, "404 page not found\n");
  }
}

}  // namespace

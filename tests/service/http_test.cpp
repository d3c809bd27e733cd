// The request and response types on their own: path decoding, query look-up, header look-up,
// the body stream and the two response forms.
#include "service/http.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sorvinta::service::BufferWriter;
using sorvinta::service::Headers;
using sorvinta::service::Request;

TEST(Request, PathAndQuery) {
  struct Case {
    std::string target, path, key, value;
    bool decoded = true;
  };
  const std::vector<Case> cases = {
      {"/a/native-read?id=abc", "/a/native-read", "id", "abc"},
      {"/a/b?id=1&id=2", "/a/b", "id", "1"},  // the first value
      {"/a/b?x=1", "/a/b", "id", ""},         // missing
      {"/a/b", "/a/b", "id", ""},             // no query
      {"/a/b?id", "/a/b", "id", ""},          // key without value
      {"/a/b?id=", "/a/b", "id", ""},
      {"/a/b?value=1&id=a%20b+c", "/a/b", "id", "a b c"},  // escapes and "+" in the query
      {"/a/b?i%64=x", "/a/b", "id", "x"},                  // an escaped key
      {"/a/b?id=%zz&id=ok", "/a/b", "id", "ok"},           // a malformed value is skipped
      {"/a/b?idx=1&id=2", "/a/b", "id", "2"},              // no prefix match of keys
      {"/%61/b+c?id=1", "/a/b+c", "id", "1"},              // "+" stays in the path
      {"/a/%3Fq?id=1", "/a/?q", "id", "1"},                // an escaped "?" is path
      {"/a/%zz", "/a/%zz", "id", "", false},               // malformed escape: kept, flagged
      {"/a/%4", "/a/%4", "id", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Request r("GET", c.target, {});
    EXPECT_EQ(r.path(), c.path);
    EXPECT_EQ(r.query(c.key), c.value);
    EXPECT_EQ(r.pathDecoded(), c.decoded);
  }
}

TEST(Request, HeadersIgnoreLetterCaseOfNames) {
  Headers h;
  h.add("X-Tonvale-Key", "k1");
  h.add("x-tonvale-key", "k2");
  h.add("Empty", "");
  Request r("GET", "/", h);
  EXPECT_EQ(r.header("x-TONVALE-key"), "k1");
  EXPECT_TRUE(r.hasHeader("empty"));
  EXPECT_EQ(r.header("Empty"), "");
  EXPECT_FALSE(r.hasHeader("Origin"));
  h.set("X-TONVALE-KEY", "k3");
  EXPECT_EQ(h.fields().size(), 2u);
  EXPECT_EQ(h.get("x-tonvale-key"), "k3");
}

TEST(Request, BodyStreamAndLimit) {
  std::string source = "0123456789";
  size_t at = 0;
  auto body = [&](char* p, size_t n) {
    size_t k = std::min<size_t>({n, 3, source.size() - at});  // in pieces of at most 3
    source.copy(p, k, at);
    at += k;
    return k;
  };
  {
    Request r("POST", "/", {}, body, 10);
    std::string all;
    EXPECT_TRUE(r.readAll(all, 10));
    EXPECT_EQ(all, source);
    char c;
    EXPECT_EQ(r.readBody(&c, 1), 0u);  // stays ended
  }
  at = 0;
  {
    Request r("POST", "/", {}, body);
    std::string all;
    EXPECT_FALSE(r.readAll(all, 9));  // one byte past the limit is refused
    EXPECT_LE(all.size(), 9u);
  }
  Request none("GET", "/", {});
  char c;
  EXPECT_EQ(none.readBody(&c, 1), 0u);
}

TEST(Response, WholeStreamedAndErrorForms) {
  {
    BufferWriter w;
    sorvinta::service::writeJSON(w, {{"id", "x"}, {"name", "ä.wav"}});
    EXPECT_EQ(w.code, 200);
    EXPECT_EQ(w.sent.get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(w.body, "{\"id\":\"x\",\"name\":\"ä.wav\"}\n");
    EXPECT_EQ(w.sent.get("Content-Length"), std::to_string(w.body.size()));
  }
  {
    BufferWriter w;
    sorvinta::service::writeJSON(w, std::string("bad \xff byte"));  // replaced, not thrown
    EXPECT_EQ(w.body, "\"bad \xEF\xBF\xBD byte\"\n");
  }
  {
    BufferWriter w;
    sorvinta::service::writeError(w, 409, "競合");
    EXPECT_EQ(w.code, 409);
    EXPECT_EQ(w.body, "競合\n");
    EXPECT_EQ(w.sent.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.sent.get("X-Content-Type-Options"), "nosniff");
  }
  {
    BufferWriter w;
    w.begin(200, 6);
    w.chunk("abc");
    EXPECT_EQ(w.remaining(), 3u);
    EXPECT_THROW(w.chunk("defg"), std::logic_error);  // past the announced length
    w.chunk("def");
    EXPECT_EQ(w.remaining(), 0u);
    EXPECT_THROW(w.write(200, "again"), std::logic_error);
  }
}

}  // namespace

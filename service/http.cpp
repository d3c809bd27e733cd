/*
 * Splits a request into path, query and body stream, and enforces the order and length of a
 * response, with socket work left to a body callback and two virtual functions. The path is
 * decoded once on construction, the query string anew at each lookup. write, writeJSON and
 * writeError all go through begin and chunk, so the length check and the one-time hook apply to
 * them too. Headers have to be set before begin, which sends them.
 */
#include "service/http.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace sorvinta::service {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  // The size test comes first because this form of std::equal reads as many characters from b as a
  // has. std::tolower is undefined for negative values, hence the casts.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; plusAsSpace for query components. Empty optional on a malformed escape.
std::optional<std::string> unescape(std::string_view s, bool plusAsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // An escape needs three characters from i on: a trailing "%4" leaves two and is malformed.
      if (s.size() - i < 3) return std::nullopt;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%2F" gives 2 * 16 + 15 = 47, which is "/".
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusAsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

void Headers::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::set(std::string name, std::string value) {
  // Has to run before the add, which moves name away. The replaced field ends up last.
  std::erase_if(fields_, [&](const auto& f) { return sameName(f.first, name); });
  add(std::move(name), std::move(value));
}

bool Headers::has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return sameName(f.first, name); });
}

std::string Headers::get(std::string_view name) const {
  for (const auto& f : fields_)
    if (sameName(f.first, name)) return f.second;
  return {};
}

Request::Request(std::string method, std::string target, Headers headers, BodySource body,
                 std::optional<uint64_t> contentLength)
    : method_(std::move(method)),
      target_(std::move(target)),
      headers_(std::move(headers)),
      body_(std::move(body)),
      contentLength_(contentLength) {
  // Views the member, since the target parameter has been moved from.
  std::string_view t = target_;
  size_t q = t.find('?');
  std::string_view rawPath = t.substr(0, q);
  if (q != std::string_view::npos) rawQuery_ = std::string(t.substr(q + 1));
  if (auto decoded = unescape(rawPath, false)) {
    path_ = std::move(*decoded);
  } else {
    path_ = std::string(rawPath);
    pathDecoded_ = false;
  }
  // An empty std::function throws when called, so a request without a source starts as ended.
  if (!body_) ended_ = true;
}

std::string Request::query(std::string_view key) const {
  std::string_view rest = rawQuery_;
  // Takes one pair per turn. For key "b" in "a=1&&b=x%20y", "a" differs, the empty pair is skipped
  // and "b" yields "x y".
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto k = unescape(pair.substr(0, eq), true);
    if (!k || *k != key) continue;
    // A bare key counts as found with an empty value, so later pairs of that name are not looked
    // at.
    if (eq == std::string_view::npos) return {};
    auto v = unescape(pair.substr(eq + 1), true);
    if (v) return *v;  // a malformed value is skipped like a malformed pair
  }
  return {};
}

size_t Request::readBody(char* buf, size_t n) {
  // Asking for zero bytes returns before the source is called, as its 0 would be taken for the end
  // of the body.
  if (ended_ || n == 0) return 0;
  size_t got = body_(buf, n);
  if (got == 0) ended_ = true;
  return got;
}

bool Request::readAll(std::string& out, size_t limit) {
  out.clear();
  char buf[16384];
  for (;;) {
    size_t got = readBody(buf, sizeof buf);
    if (got == 0) return true;
    // out never grows past limit, so the subtraction can't wrap. With limit 10 and 8 bytes held, 3
    // more are refused; out then keeps those 8.
    if (got > limit - out.size()) return false;
    out.append(buf, got);
  }
}

void ResponseWriter::write(int status, std::string_view body) {
  begin(status, body.size());
  chunk(body);
}

void ResponseWriter::begin(int status, uint64_t contentLength) {
  if (started()) throw std::logic_error("response already started");
  status_ = status;
  remaining_ = contentLength;
  // 204 and 304 answers carry no body and, by HTTP's rules, no Content-Length either.
  if (status == 204 || status == 304) {
    if (contentLength != 0) throw std::logic_error("a 204 or 304 answer has no body");
  } else {
    headers_.set("Content-Length", std::to_string(contentLength));
  }
  // Emptied before the call, so the hook can't run twice. started() is already true for it, and
  // headers it sets still go out.
  if (auto f = std::exchange(beforeAnswer_, nullptr)) f();
  sendHead(status, headers_, contentLength);
}

void ResponseWriter::chunk(std::string_view data) {
  if (!started()) throw std::logic_error("response not started");
  // Checked before the subtraction below, which would otherwise wrap around.
  if (data.size() > remaining_) throw std::logic_error("response body longer than its Content-Length");
  if (data.empty()) return;
  remaining_ -= data.size();
  sendBody(data);
}

void writeJSON(ResponseWriter& w, const nlohmann::json& value) {
  w.setHeader("Content-Type", "application/json; charset=utf-8");
  // Replace rather than throw on invalid UTF-8 in a value (a file name from the disk, say).
  w.write(200, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

void writeError(ResponseWriter& w, int status, std::string_view message) {
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("X-Content-Type-Options", "nosniff");
  std::string body(message);
  body.push_back('\n');
  w.write(status, body);
}

}  // namespace sorvinta::service

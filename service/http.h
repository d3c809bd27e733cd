// The request and response types the routes see. The server (server.h) builds them over a socket;
// a route reads the body as a pull stream and either writes a whole small body or streams one of
// a known length, so neither direction holds a large file in memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvinta::service {

// The connection failed while a route read its body or wrote its response (peer gone, timeout,
// malformed chunking). Routes let it pass (RAII cleans up); the server drops the connection.
struct ConnectionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Header fields in arrival order; names compare without regard to letter case.
class Headers {
 public:
  void add(std::string name, std::string value);
  void set(std::string name, std::string value);  // replaces every field of that name
  bool has(std::string_view name) const;
  std::string get(std::string_view name) const;  // first value, "" when absent
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

class Request {
 public:
  // Reads up to n body bytes into buf; 0 = the body has ended. Throws ConnectionError.
  using BodySource = std::function<size_t(char* buf, size_t n)>;

  // target is the request-target as sent ("/<prefix>/native-read?id=..."); path is its decoded
  // path (percent-decoding of the part before "?"), rawQuery the part after "?".
  Request(std::string method, std::string target, Headers headers, BodySource body = {},
          std::optional<uint64_t> contentLength = std::nullopt);

  const std::string& method() const { return method_; }
  const std::string& target() const { return target_; }
  const std::string& path() const { return path_; }
  const std::string& rawQuery() const { return rawQuery_; }
  // The first value of key in the query string (decoded, "+" as space); "" when missing.
  std::string query(std::string_view key) const;
  std::string header(std::string_view name) const { return headers_.get(name); }
  bool hasHeader(std::string_view name) const { return headers_.has(name); }
  const Headers& headers() const { return headers_; }
  // The declared body length, when the request has a Content-Length.
  std::optional<uint64_t> contentLength() const { return contentLength_; }
  // False when the path held a malformed percent escape (the path is then kept undecoded).
  bool pathDecoded() const { return pathDecoded_; }

  size_t readBody(char* buf, size_t n);
  // Reads the whole body, refusing (returns false) once it passes limit bytes.
  bool readAll(std::string& out, size_t limit);

 private:
  std::string method_, target_, path_, rawQuery_;
  Headers headers_;
  BodySource body_;
  std::optional<uint64_t> contentLength_;
  bool pathDecoded_ = true;
  bool ended_ = false;
};

// Headers first, then exactly one of write() or begin()+chunk()... A streamed response must send
// exactly contentLength bytes; a short one is cut off (the connection closes) so the page never
// takes a partial body for a whole one. Writes throw ConnectionError when the peer is gone.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  void setHeader(std::string name, std::string value) { headers_.set(std::move(name), std::move(value)); }
  const Headers& headers() const { return headers_; }
  bool started() const { return status_ != 0; }
  int status() const { return status_; }

  // A whole body with its status.
  void write(int status, std::string_view body);
  // A streamed body: status and length now, the bytes through chunk().
  void begin(int status, uint64_t contentLength);
  void chunk(std::string_view data);
  // Bytes of a streamed body still owed (0 when complete or for a whole body).
  uint64_t remaining() const { return remaining_; }
  // Runs once, just before the head of the answer is sent: state that the client may test as soon
  // as it has the answer is settled first.
  void beforeAnswer(std::function<void()> f) { beforeAnswer_ = std::move(f); }

 protected:
  virtual void sendHead(int status, const Headers& headers, uint64_t contentLength) = 0;
  virtual void sendBody(std::string_view data) = 0;

 private:
  Headers headers_;
  int status_ = 0;
  uint64_t remaining_ = 0;
  std::function<void()> beforeAnswer_;
};

// A writer that keeps the response in memory: for in-process callers and tests of small routes.
class BufferWriter : public ResponseWriter {
 public:
  int code = 0;
  Headers sent;
  std::string body;

 protected:
  void sendHead(int status, const Headers& headers, uint64_t) override {
    code = status;
    sent = headers;
  }
  void sendBody(std::string_view data) override { body.append(data); }
};

// status 200, "application/json; charset=utf-8", the JSON text and a line feed.
void writeJSON(ResponseWriter& w, const nlohmann::json& value);
// The error form of every refusal: status, "text/plain; charset=utf-8", nosniff, message + "\n".
void writeError(ResponseWriter& w, int status, std::string_view message);

}  // namespace sorvinta::service

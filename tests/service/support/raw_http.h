// A plain HTTP/1.1 client over one loopback socket, byte for byte under the test's control: the
// frame tests send malformed, oversized and slow requests that no ordinary client would.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sorvinta::testing {

struct RawResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool has(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class RawConnection {
 public:
  // addr is "127.0.0.1:<port>"; beforeConnect may set socket options on the new descriptor.
  explicit RawConnection(const std::string& addr, const std::function<void(int fd)>& beforeConnect = {}) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    if (beforeConnect) beforeConnect(fd_);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(addr.find(':') + 1))));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) throw std::runtime_error("connect");
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False once the peer has closed (or reset) the connection.
  bool send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Bytes available within the wait; empty at end of stream or on timeout (see eof()).
  std::string receiveSome(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return {};
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      eof_ = true;
      return {};
    }
    return std::string(buf, static_cast<size_t>(n));
  }
  bool eof() const { return eof_; }

  // True when the peer ends the connection within the wait (pending bytes are read and dropped).
  bool closedWithin(std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    while (!eof_) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      receiveSome(left);
    }
    return true;
  }

  // True when the peer ends (or resets) the connection within the wait, without reading anything
  // it sent: a client that never reads still learns that the server gave up on it.
  bool endedWithin(std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLRDHUP, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
      if (r > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return true;
      if (left.count() <= 0) return false;
    }
  }

  // One response with a Content-Length body; empty when the connection ends before it is whole.
  // toHead: the answer to a HEAD request, whose Content-Length announces a body never sent.
  std::optional<RawResponse> response(bool toHead = false) {
    size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      std::string more = receiveSome();
      if (more.empty()) return std::nullopt;
      pending_ += more;
    }
    RawResponse r;
    std::string head = pending_.substr(0, end);
    pending_.erase(0, end + 4);
    size_t lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);
    if (statusLine.size() < 12) return std::nullopt;
    r.status = std::stoi(statusLine.substr(9, 3));
    for (size_t at = lineEnd; at != std::string::npos && at < head.size();) {
      size_t next = head.find("\r\n", at + 2);
      std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t v = line.find_first_not_of(' ', colon + 1);
        r.headers[name] = v == std::string::npos ? "" : line.substr(v);
      }
      at = next;
    }
    if (r.status == 100) return response(toHead);  // an interim answer; the real one follows
    size_t length = !toHead && r.has("content-length") ? std::stoull(r.header("content-length")) : 0;
    while (pending_.size() < length) {
      std::string more = receiveSome();
      if (more.empty()) return std::nullopt;
      pending_ += more;
    }
    r.body = pending_.substr(0, length);
    pending_.erase(0, length);
    return r;
  }

 private:
  int fd_ = -1;
  bool eof_ = false;
  std::string pending_;
};

}  // namespace sorvinta::testing

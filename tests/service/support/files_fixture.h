// What the file-service tests share: a live service on a loopback port with scripted dialogs, a
// plain HTTP client that streams bodies, temporary folders and small tmpfs mounts.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/move.h"
#include "service/host.h"
#include "service/server.h"

namespace sorvinta::testing {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spit(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// Every entry of a folder with its bytes (folders as "<dir>").
inline std::map<std::string, std::string> listing(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    out[e.path().filename().string()] = e.is_directory() && !e.is_symlink() ? "<dir>" : slurp(e.path());
  }
  return out;
}

// A fresh folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "sorvinta-files-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// A small tmpfs of its own, for the failures that root's permissions would hide: a read-only
// remount refuses writes and deletes, a full one refuses space. ok() is false where mounting is
// not allowed here; the test then skips with the reason.
class Tmpfs {
 public:
  explicit Tmpfs(size_t bytes) {
    std::string opts = "size=" + std::to_string(bytes) + ",mode=0755";
    ok_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, opts.c_str()) == 0;
    if (!ok_) reason_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
  }
  ~Tmpfs() {
    if (ok_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool ok() const { return ok_; }
  const std::string& reason() const { return reason_; }
  std::string operator/(const std::string& name) const { return dir_ / name; }
  const fs::path& path() const { return dir_.path(); }
  bool readOnly(bool ro) {
    unsigned long flags = MS_REMOUNT | (ro ? MS_RDONLY : 0);
    return ::mount("tmpfs", dir_.path().c_str(), "tmpfs", flags, nullptr) == 0;
  }

 private:
  TempDir dir_;
  bool ok_ = false;
  std::string reason_;
};

inline service::Status realMove(const std::string& from, const std::string& to, bool replace) {
  if (auto e = host::move(from, to, replace)) return service::Failure{e.message()};
  return std::nullopt;
}

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lowered
  std::string body;
  bool complete = true;  // the body had all of its Content-Length
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? "" : it->second;
  }
};

// One HTTP/1.1 request over its own connection, sent in pieces so a test can hold a request open.
class Call {
 public:
  Call(const std::string& addr, const std::string& method, const std::string& target,
       std::vector<std::pair<std::string, std::string>> headers, std::optional<uint64_t> length) {
    auto colon = addr.rfind(':');
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(colon + 1))));
    ::inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      throw std::runtime_error("connect");
    }
    std::string head = method + " " + target + " HTTP/1.1\r\nHost: " + addr + "\r\nConnection: close\r\n";
    for (auto& [k, v] : headers) head += k + ": " + v + "\r\n";
    if (length) head += "Content-Length: " + std::to_string(*length) + "\r\n";
    head += "\r\n";
    send(head);
  }
  ~Call() {
    if (fd_ >= 0) ::close(fd_);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // False once the server stopped taking bytes (it answered early and closed).
  bool send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Waits until at least n bytes of the answer arrived (they stay for finish()).
  void awaitBytes(size_t n) {
    char buf[1 << 16];
    while (early_.size() < n) {
      ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      early_.append(buf, static_cast<size_t>(got));
    }
  }

  // Reads the whole answer (the connection closes after it).
  Response finish() {
    ::shutdown(fd_, SHUT_WR);
    std::string raw = std::move(early_);
    char buf[1 << 16];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      raw.append(buf, static_cast<size_t>(n));
    }
    Response r;
    auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos || raw.size() < 12) {
      r.complete = false;
      return r;
    }
    r.status = std::stoi(raw.substr(9, 3));
    size_t at = raw.find("\r\n") + 2;
    while (at < end) {
      size_t eol = raw.find("\r\n", at);
      std::string line = raw.substr(at, eol - at);
      auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      r.headers[name] = value;
      at = eol + 2;
    }
    r.body = raw.substr(end + 4);
    if (auto len = r.header("content-length"); !len.empty()) {
      uint64_t want = std::stoull(len);
      r.complete = r.body.size() == want;
      if (r.body.size() > want) r.body.resize(static_cast<size_t>(want));
    }
    return r;
  }

 private:
  int fd_ = -1;
  std::string early_;
};

// The byte at offset i of a large generated body: no two nearby bodies share their bytes.
inline char patternByte(uint64_t i, unsigned seed) {
  uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull ^ (uint64_t(seed) << 32);
  return static_cast<char>((x >> 29) & 0xff);
}

// A running service on its own loopback port, with dialogs answered from scripts.
class LiveService {
 public:
  explicit LiveService(std::string settingsPath = {}, service::ServerOptions options = {}) {
    auto [listener, err] = service::listenLoopback();
    if (err) throw std::runtime_error(err->message);
    listener_ = std::move(listener);
    host_ = service::newHost(
        listener_->address(), settingsPath.empty() ? config_ / "settings.json" : settingsPath,
        std::string(service::kBasePlaceholder) + std::string(service::kKeyPlaceholder) + "</html>",
        "notices\n");
    host_->replace = realMove;
    host_->chooseOpen = [this](const std::string& folder) {
      std::lock_guard lock(scriptMu_);
      lastFolder = folder;
      if (opens.empty())
        return std::pair<std::vector<std::string>, service::Status>{{}, service::errCancelled()};
      auto next = opens.front();
      opens.pop_front();
      return next;
    };
    host_->chooseSave = [this](const std::string& name, bool askReplace, const std::string& folder) {
      std::lock_guard lock(scriptMu_);
      lastFolder = folder;
      ++saveDialogs;
      lastSuggested = name;
      lastAskReplace = askReplace;
      if (saves.empty()) return std::pair<std::string, service::Status>{{}, service::errCancelled()};
      auto next = saves.front();
      saves.pop_front();
      return next;
    };
    server_ = std::make_unique<service::Server>(*host_, *listener_, std::move(options));
    thread_ = std::thread([this] { server_->serve(); });
  }
  ~LiveService() {
    server_->close();
    thread_.join();
  }

  service::Host& host() { return *host_; }

  // The same-page headers every route needs, and the key for the native ones.
  std::vector<std::pair<std::string, std::string>> headers() const {
    return {{"Sec-Fetch-Site", "same-origin"}, {"X-Tonvale-Key", host_->key}};
  }
  std::unique_ptr<Call> start(const std::string& method, const std::string& rest,
                              std::optional<uint64_t> length) {
    return std::make_unique<Call>(host_->addr, method, host_->prefix + rest, headers(), length);
  }
  Response call(const std::string& method, const std::string& rest,
                std::optional<std::string> body = std::nullopt) {
    auto c = start(method, rest, body ? std::optional<uint64_t>(body->size()) : std::nullopt);
    if (body) c->send(*body);
    return c->finish();
  }
  // A body of n generated bytes, streamed in pieces (never whole in the test's memory either).
  Response post(const std::string& rest, uint64_t n, unsigned seed) {
    auto c = start("POST", rest, n);
    std::string piece(1 << 20, '\0');
    for (uint64_t at = 0; at < n;) {
      size_t len = static_cast<size_t>(std::min<uint64_t>(piece.size(), n - at));
      for (size_t i = 0; i < len; ++i) piece[i] = patternByte(at + i, seed);
      if (!c->send(std::string_view(piece.data(), len))) break;
      at += len;
    }
    return c->finish();
  }

  // Grants path through the open dialog and returns its id ("" when refused).
  std::string grant(const std::string& path) {
    {
      std::lock_guard lock(scriptMu_);
      opens.push_back({{path}, std::nullopt});
    }
    Response r = call("POST", "native-open");
    if (r.status != 200) return "";
    auto list = nlohmann::json::parse(r.body);
    return list.size() == 1 ? list[0]["id"].get<std::string>() : "";
  }
  // Grants and reads path, as the page does before it may overwrite.
  std::string grantRead(const std::string& path) {
    std::string id = grant(path);
    Response r = call("GET", "native-read?id=" + id);
    EXPECT_EQ(r.status, 200) << r.body;
    return id;
  }

  std::mutex scriptMu_;
  std::deque<std::pair<std::vector<std::string>, service::Status>> opens;
  std::deque<std::pair<std::string, service::Status>> saves;
  std::string lastSuggested;
  bool lastAskReplace = false;
  std::string lastFolder;  // where the last dialog was asked to start
  int saveDialogs = 0;
  TempDir config_;

 private:
  std::unique_ptr<service::Listener> listener_;
  std::unique_ptr<service::Host> host_;
  std::unique_ptr<service::Server> server_;
  std::thread thread_;
};

}  // namespace sorvinta::testing

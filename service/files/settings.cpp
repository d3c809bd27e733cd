// Routes settings, dirty, ping and quit: the small state the page keeps with the host.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <thread>

#include "service/files/commit.h"
#include "service/http.h"
#include "service/routes.h"

namespace sorvinta::service {
namespace {

constexpr size_t kSettingsLimit = 65'536;

// At most limit + 1 bytes of the file, or nothing when it cannot be read. The file is read
// wherever it lives: a settings.json that is a link to the user's own copy reads as that copy.
std::optional<std::string> readSmall(const std::string& path, size_t limit) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  std::string out;
  char buf[16384];
  while (out.size() <= limit) {
    ssize_t got = ::read(file.fd(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

Source stringSource(const std::string& text) {
  return [&text, at = size_t{0}](char* buf, size_t n) mutable {
    size_t take = std::min(n, text.size() - at);
    std::copy_n(text.data() + at, take, buf);
    at += take;
    return take;
  };
}

}  // namespace

void settingsGet(Host& host, Request&, ResponseWriter& w) {
  std::optional<std::string> text;
  {
    std::lock_guard lock(host.settingsMu);
    text = readSmall(host.settings, kSettingsLimit);
  }
  if (!text || text->size() > kSettingsLimit || !nlohmann::json::accept(*text)) text = "{}";
  w.setHeader("Content-Type", "application/json; charset=utf-8");
  w.write(200, *text);
}

void settingsPost(Host& host, Request& r, ResponseWriter& w) {
  std::string body;
  bool whole = false;
  try {
    whole = r.readAll(body, kSettingsLimit);
  } catch (const ConnectionError&) {
    whole = false;
  }
  auto first = body.find_first_not_of(" \t\r\n");
  if (!whole || !nlohmann::json::accept(body) || first == std::string::npos || body[first] != '{') {
    return writeError(w, 400, "設定データが無効です");
  }
  Status err;
  {
    // Stored byte for byte, through the same staged, durable move as every other save.
    std::lock_guard lock(host.settingsMu);
    err = commit(host, host.settings, stringSource(body), kSettingsLimit, false, nullptr, nullptr).second;
  }
  if (err) return writeError(w, 500, "設定を保存できませんでした");
  w.write(204, "");
}

void dirtyPost(Host& host, Request& r, ResponseWriter& w) {
  host.dirty.store(r.query("value") == "1");
  w.write(204, "");
}

void pingPost(Host&, Request&, ResponseWriter& w) { w.write(204, ""); }

void quitPost(Host& host, Request&, ResponseWriter& w) {
  if (host.busy.load()) return writeError(w, 409, "保存処理中です");
  host.dirty.store(false);
  w.write(204, "");
  // The answer goes out first; ending the window may close this very connection.
  if (host.closeWindow) std::thread(host.closeWindow).detach();
}

}  // namespace sorvinta::service

// Routes settings, dirty, language, ping and quit: the small state the page keeps with the host.
#include "service/files/settings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <thread>

#include "service/files/commit.h"
#include "service/files/grants.h"
#include "service/http.h"
#include "service/routes.h"

namespace sorvinta::service {
namespace {

constexpr size_t kSettingsLimit = 65'536;
// Every grant's path at its longest, and then some: the remembered library is never cut short.
constexpr size_t kLibraryLimit = kGrantLimit * 4200;
// The page's report of its list: up to every grant's id, quoted and separated.
constexpr size_t kLibraryReportLimit = kGrantLimit * 68;

bool hexText(const std::string& s, size_t length) {
  return s.size() == length && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}
constexpr std::string_view kStagedPrefix = ".tonvale-save-";
constexpr std::chrono::seconds kStaleAfter{60};
constexpr int kLinkHops = 40;  // as many as the system itself follows

// At most limit + 1 bytes of the file, or nothing when it cannot be read. The file is read
// wherever it lives: a settings.json that is a link to the user's own copy reads as that copy.
// Anything but a regular file there (a FIFO, a device) reads as nothing, without waiting on it.
std::optional<std::string> readSmall(const std::string& path, size_t limit) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  File file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file) return std::nullopt;
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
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

// JSON text and nothing else: the JSON reader takes a NUL byte for the end of its input, so
// whatever followed one would be kept unseen (and the page could not read it back).
bool wholeJSON(const std::string& text) {
  return text.find('\0') == std::string::npos && nlohmann::json::accept(text);
}

// The file the settings path names in the end: a settings.json that is a link (the user's own
// copy kept elsewhere) is written where it is read, through every link, so the link stays and
// the copy is replaced. A relative link counts from the folder it is in.
std::string throughLinks(std::string path) {
  for (int hop = 0; hop < kLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return path;
    target.resize(static_cast<size_t>(n));
    path = target.starts_with('/') ? target : folderOf(path) + "/" + target;
  }
  return path;  // a loop of links: the save then fails on the link itself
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
  if (!text || text->size() > kSettingsLimit || !wholeJSON(*text)) text = "{}";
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
  if (!whole || !wholeJSON(body) || first == std::string::npos || body[first] != '{') {
    return writeError(w, 400, "設定データが無効です");
  }
  Status err;
  {
    // Stored byte for byte, through the same staged, durable move as every other save.
    std::lock_guard lock(host.settingsMu);
    err =
        commit(host, throughLinks(host.settings), stringSource(body), kSettingsLimit, false, nullptr, nullptr)
            .second;
  }
  if (err) return writeError(w, 500, "設定を保存できませんでした");
  w.write(204, "");
}

void removeStaleSaves(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const int dirFd = ::dirfd(dir);
  const auto staleBefore = std::chrono::system_clock::now() - kStaleAfter;
  while (const dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(kStagedPrefix)) continue;
    std::string_view number = name.substr(kStagedPrefix.size());
    if (number.empty() || number.size() > 10 ||
        number.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    struct stat st {};
    if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    if (modified >= staleBefore) continue;
    ::unlinkat(dirFd, e->d_name, 0);
  }
  ::closedir(dir);
}

nlohmann::json storedSetting(const std::string& settingsPath, std::string_view key) {
  auto text = readSmall(settingsPath, kSettingsLimit);
  if (!text || text->size() > kSettingsLimit || !wholeJSON(*text)) return nullptr;
  auto o = nlohmann::json::parse(*text, nullptr, false);
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nlohmann::json() : *it;
}

bool storedEnglish(const std::string& settingsPath) {
  return storedSetting(settingsPath, "languageMode") == "en";
}

bool remembersLibrary(const std::string& settingsPath) {
  return storedSetting(settingsPath, "rememberLibrary") != false;
}

std::vector<std::string> rememberedLibrary(const std::string& libraryPath) {
  std::vector<std::string> paths;
  auto text = readSmall(libraryPath, kLibraryLimit);
  if (!text || text->size() > kLibraryLimit || !wholeJSON(*text)) return paths;
  auto list = nlohmann::json::parse(*text, nullptr, false);
  if (!list.is_array()) return paths;
  for (const auto& p : list)
    if (p.is_string() && !p.get_ref<const std::string&>().empty()) paths.push_back(p.get<std::string>());
  return paths;
}

Status rememberLibrary(Host& host, const std::string& libraryPath, bool keep) {
  auto list = nlohmann::json::array();
  if (keep) {
    std::lock_guard lock(host.mu);
    for (const auto& id : host.library) {
      auto it = host.files.find(id);
      if (it != host.files.end() && it->second) list.push_back(it->second->path);
    }
  }
  const std::string text = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (text.size() > kLibraryLimit) return Failure{"library too large"};
  return commit(host, throughLinks(libraryPath), stringSource(text), kLibraryLimit, false, nullptr, nullptr)
      .second;
}

void dirtyPost(Host& host, Request& r, ResponseWriter& w) {
  host.dirty.store(r.query("value") == "1");
  w.write(204, "");
}

void languagePost(Host& host, Request& r, ResponseWriter& w) {
  host.english.store(r.query("value") == "en");
  w.write(204, "");
}

void libraryPost(Host& host, Request& r, ResponseWriter& w) {
  std::string body;
  bool whole = false;
  try {
    whole = r.readAll(body, kLibraryReportLimit);
  } catch (const ConnectionError&) {
    whole = false;
  }
  auto list = whole && wholeJSON(body) ? nlohmann::json::parse(body, nullptr, false) : nlohmann::json();
  std::vector<std::string> ids;
  bool usable = list.is_array() && list.size() <= kGrantLimit;
  for (const auto& id : usable ? list : nlohmann::json::array()) {
    if (!id.is_string() || !hexText(id.get_ref<const std::string&>(), 64)) {
      usable = false;
      break;
    }
    ids.push_back(id.get<std::string>());
  }
  if (!usable) return writeError(w, 400, "設定データが無効です");
  {
    std::lock_guard lock(host.mu);
    host.library = std::move(ids);
  }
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

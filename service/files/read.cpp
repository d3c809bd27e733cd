// Routes native-open and native-read: choosing files and sending their bytes to the page.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "service/files/grants.h"
#include "service/http.h"
#include "service/routes.h"

namespace sorvinta::service {

void nativeOpen(Host& host, Request&, ResponseWriter& w) {
  std::string folder;  // read before the dialog's lock: no lock is held while taking another
  {
    std::lock_guard lock(host.mu);
    folder = host.addedFolder;
  }
  std::pair<std::vector<std::string>, Status> chosen;
  {
    std::lock_guard lock(host.dialog);
    if (host.chooseOpen) {
      chosen = host.chooseOpen(folder);
    } else {
      chosen.second = Failure{"no open dialog"};
    }
  }
  if (chosen.second) {
    if (chosen.second->cancelled) return writeJSON(w, nlohmann::json::array());
    return writeError(w, 500, "ファイルを選択できませんでした");
  }
  auto list = nlohmann::json::array();
  for (const auto& path : chosen.first) {
    // Grants made for earlier paths of this selection stay: each stands on its own.
    Granted g = granted(host, path);
    if (g.err) return writeError(w, 400, "対応音声ファイルのみ選択してください");
    list.push_back(displayFile(g.id, g.name));
  }
  if (!chosen.first.empty()) {
    std::lock_guard lock(host.mu);
    host.addedFolder = folderOf(chosen.first.back());
  }
  writeJSON(w, list);
}

void nativeRead(Host& host, Request& r, ResponseWriter& w) {
  auto grant = find(host, r);
  if (!grant) return writeError(w, 404, "ファイルを選び直してください");
  // Held for the whole transfer: an overwrite of this file waits until the read is done.
  std::lock_guard lock(grant->mu);
  Lookup look = regular(grant->path);
  if (look.err || look.info.size > kFileLimit) {
    return writeError(w, 400, "ファイルが見つからないか、サイズが上限を超えています");
  }
  auto [file, openErr] = openRead(grant->path);
  struct stat st {};
  if (openErr || ::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return writeError(w, 500, "ファイルを読み込めませんでした");
  }
  // The size seen before the copy is what the page gets: a file growing meanwhile is sent only up
  // to it, and the recorded sum covers exactly those bytes.
  const uint64_t size = look.info.size;
  w.setHeader("Content-Type", "application/octet-stream");
  w.begin(200, size);
  Sha256 sha;
  std::vector<char> buf(1 << 20);
  uint64_t sent = 0;
  while (sent < size) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - sent));
    ssize_t got = ::read(file.fd(), buf.data(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // shorter than at the look-up, or unreadable: the response is cut short
    sha.update(buf.data(), static_cast<size_t>(got));
    w.chunk(std::string_view(buf.data(), static_cast<size_t>(got)));
    sent += static_cast<uint64_t>(got);
  }
  if (sent == size) {
    grant->sum = sha.finish();
    grant->read = true;
  }
}

}  // namespace sorvinta::service

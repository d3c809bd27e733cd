/*
 * Hands out random ids for checked audio paths and resolves those ids back to shared Grant
 * records, so later requests can name a file without sending its path. Both directions go through
 * host.files under host.mu.
 */
#include "service/files/grants.h"

#include "service/http.h"

namespace sorvinta::service {

Granted granted(Host& host, const std::string& path) {
  if (!audioExtension(extension(path))) return {{}, {}, Failure{"対応していないファイル形式です"}};
  if (Lookup look = regular(path); look.err) return {{}, {}, look.err};
  std::string name = lastElement(path);
  // Search and insertion under one hold of mu: two grants of one path made at once are one grant.
  std::lock_guard lock(host.mu);
  // The map is keyed by id, so a path is found by scanning; doing that before the limit check lets
  // a known path succeed when the map is full.
  for (const auto& [id, grant] : host.files) {
    if (grant->path == path) return {id, name, std::nullopt};
  }
  if (host.files.size() >= kGrantLimit) {
    return {{}, {}, Failure{"ファイル数が上限に達しました。アプリを再起動してください"}};
  }
  std::string id = nonce();
  auto grant = std::make_shared<Grant>();
  grant->path = path;
  host.files.emplace(id, std::move(grant));
  return {id, name, std::nullopt};
}

std::shared_ptr<Grant> find(Host& host, const Request& request) {
  std::string id = request.query("id");
  if (id.empty()) return nullptr;
  std::lock_guard lock(host.mu);
  auto it = host.files.find(id);
  return it == host.files.end() ? nullptr : it->second;
}

nlohmann::json displayFile(const std::string& id, const std::string& name) {
  return nlohmann::json{{"id", id}, {"name", name}};
}

}  // namespace sorvinta::service

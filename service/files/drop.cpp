// The host side of a file drop: the page's drop message and the dropped paths become grants.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "service/files/grants.h"
#include "service/host.h"
#include "sorvinta/facts.h"

namespace sorvinta::service {
namespace {

constexpr std::string_view kDropPrefix = facts::dropPrefix;
constexpr size_t kDropMessageLimit = 280;
constexpr size_t kDropFileLimit = facts::dropFileLimit;

// Runs over every byte whatever the differences, so the time taken tells nothing about the key.
bool sameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool hexText(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

constexpr const char* kMissing = "ファイルが見つからないか、サイズが上限を超えています";
constexpr const char* kNotOrdinary = "通常のファイルのみ選択できます";

// What becomes of one dropped path: its grant, or why it was refused (both null for an empty
// path, which names nothing).
struct Dropped {
  nlohmann::ordered_json grant, refusal;
};

Dropped refused(const std::string& path, const std::string& why) {
  return {nullptr, nlohmann::ordered_json{{"name", lastElement(path)}, {"message", why}}};
}

Dropped dropped(Host& host, const std::string& path) {
  if (path.empty()) return {};
  // Absolute paths only; a path beginning with two separators names a network or device location.
  if (path.rfind("//", 0) == 0 || path.rfind("\\\\", 0) == 0) return refused(path, kNotOrdinary);
  if (path[0] != '/') return refused(path, kMissing);
  std::string clean = std::filesystem::path(path).lexically_normal().string();
  // A final "." or "/" names the element before it; the cleaned path ends with that element.
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  Lookup look = regular(clean);
  // A look-up that found something failed because it is no regular file: that is its message.
  if (look.err) return refused(clean, look.info.mode != 0 ? look.err->message : kMissing);
  if (look.info.size > kFileLimit) return refused(clean, kMissing);
  Granted g = granted(host, clean);
  if (g.err) return refused(clean, g.err->message);
  {
    std::lock_guard lock(host.mu);
    host.addedFolder = folderOf(clean);
  }
  return {nlohmann::ordered_json{{"id", g.id}, {"name", g.name}}, nullptr};
}

}  // namespace

std::string Host::dropMessage(const std::string& message, const std::vector<std::string>& paths) {
  if (message.size() > kDropMessageLimit || message.rfind(kDropPrefix, 0) != 0) return {};
  // Kept in the message's order, so that of members naming one field the last one wins.
  auto parsed = nlohmann::ordered_json::parse(message.substr(kDropPrefix.size()), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return {};
  // Member names match the record's fields without regard to letter case.
  std::string id, givenKey;
  for (const auto& [name, value] : parsed.items()) {
    std::string low = lowered(name);
    if (low != "id" && low != "key") continue;
    if (!value.is_string()) return {};
    (low == "id" ? id : givenKey) = value.get<std::string>();
  }
  if (id.size() != 32 || !sameKey(givenKey, key) || !hexText(id)) return {};

  nlohmann::ordered_json reply{{"kind", "tonvale-drop-result"}, {"id", id}, {"files", nullptr}};
  if (!paths.empty() && paths.size() <= kDropFileLimit) {
    auto answered = nlohmann::ordered_json::array(), refusals = nlohmann::ordered_json::array();
    for (const auto& path : paths) {
      Dropped d = dropped(*this, path);
      answered.push_back(std::move(d.grant));
      refusals.push_back(std::move(d.refusal));
    }
    reply["files"] = std::move(answered);
    // Beside the grants, why each refused file was refused: a page that has no File object for a
    // dropped file (this engine gives it none) lists the file with that reason instead.
    reply["refused"] = std::move(refusals);
  }
  // File names need not be UTF-8 on this system; the page gets them with replacement characters.
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace sorvinta::service

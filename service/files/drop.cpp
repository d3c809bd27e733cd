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

// The grant of one dropped path, or null when it is refused.
nlohmann::ordered_json dropped(Host& host, const std::string& path) {
  // Absolute paths only; a path beginning with two separators names a network or device location.
  if (path.empty() || path[0] != '/' || path.rfind("//", 0) == 0 || path.rfind("\\\\", 0) == 0)
    return nullptr;
  std::string clean = std::filesystem::path(path).lexically_normal().string();
  // A final "." or "/" names the element before it; the cleaned path ends with that element.
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  Lookup look = regular(clean);
  if (look.err || look.info.size > kFileLimit) return nullptr;
  Granted g = granted(host, clean);
  if (g.err) return nullptr;
  return nlohmann::ordered_json{{"id", g.id}, {"name", g.name}};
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
    auto answered = nlohmann::ordered_json::array();
    for (const auto& path : paths) answered.push_back(dropped(*this, path));
    reply["files"] = std::move(answered);
  }
  // File names need not be UTF-8 on this system; the page gets them with replacement characters.
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace sorvinta::service

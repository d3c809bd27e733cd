#include "host/config.h"

#include <sys/stat.h>

#include <cerrno>

namespace sorvinta::host {

namespace {
bool absolute(const char* p) { return p && p[0] == '/'; }

bool isFolder(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

std::optional<std::string> userConfigFolder(const char* xdgConfigHome, const char* home) {
  // A relative value would put the settings below whatever folder the editor was started in.
  if (absolute(xdgConfigHome)) return std::string(xdgConfigHome);
  if (absolute(home)) {
    std::string h = home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    return (h == "/" ? "" : h) + "/.config";
  }
  return std::nullopt;
}

std::string configFolder(const std::string& userFolder) {
  std::string base = userFolder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base == "/") base.clear();
  return base + "/Tonvale/Sorvinta Private RC";
}

bool makeFolder(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return false;
  // Walk down from the root so that every folder this creates gets 0700, as the last one does.
  for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
    const std::string part = folder.substr(0, at);
    if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return false;
    if (at == std::string::npos) break;
  }
  return isFolder(folder);
}

}  // namespace sorvinta::host

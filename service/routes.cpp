#include "service/routes.h"

#include <algorithm>
#include <array>

namespace sorvinta::service {
namespace {

// The one routing table. The page ("" GET) and "notices" GET are answered before the same-page
// checks and so have no handler here. A row with a null handler is a route not built yet: it is
// admitted like the others and then answered 404 like an unknown path.
constexpr std::array<Route, 15> kRoutes{{
    {"", "GET", nullptr},
    {"notices", "GET", nullptr},
    {"native-open", "POST", nativeOpen},
    {"native-read", "GET", nativeRead},
    {"native-write", "POST", nativeWrite},
    {"native-save-target", "POST", nativeSaveTarget},
    {"native-save", "POST", nativeSave},
    {"settings", "GET", settingsGet},
    {"settings", "POST", settingsPost},
    {"dirty", "POST", dirtyPost},
    {"language", "POST", languagePost},
    {"library", "POST", libraryPost},
    {"ping", "POST", pingPost},
    {"quit", "POST", quitPost},
    {"player", "GET", playerScript},
}};

}  // namespace

std::span<const Route> routeTable() { return kRoutes; }

const Route* findRoute(std::string_view rest, std::string_view method) {
  auto it = std::find_if(kRoutes.begin(), kRoutes.end(),
                         [&](const Route& r) { return r.rest == rest && r.method == method; });
  return it == kRoutes.end() ? nullptr : &*it;
}

}  // namespace sorvinta::service

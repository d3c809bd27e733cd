// The routing table: one row per (rest, method), rest being the decoded path after the prefix.
// A row whose handler is not yet built (null) answers 404 after admission like an unknown path.
#pragma once
#include <span>
#include <string_view>

namespace sorvinta::service {

struct Host;
class Request;
class ResponseWriter;

using Handler = void (*)(Host&, Request&, ResponseWriter&);

struct Route {
  std::string_view rest, method;  // the key is required where rest begins with "native-"
  Handler handler;
};

std::span<const Route> routeTable();
const Route* findRoute(std::string_view rest, std::string_view method);

// The route handlers. The page and notices are answered by ServeHTTP itself before the
// same-page checks; the rest are defined beside their concerns in service/files/.
void nativeOpen(Host&, Request&, ResponseWriter&);
void nativeRead(Host&, Request&, ResponseWriter&);
void nativeWrite(Host&, Request&, ResponseWriter&);
void nativeSaveTarget(Host&, Request&, ResponseWriter&);
void nativeSave(Host&, Request&, ResponseWriter&);
void settingsGet(Host&, Request&, ResponseWriter&);
void settingsPost(Host&, Request&, ResponseWriter&);
void dirtyPost(Host&, Request&, ResponseWriter&);
void languagePost(Host&, Request&, ResponseWriter&);
void libraryPost(Host&, Request&, ResponseWriter&);
void pingPost(Host&, Request&, ResponseWriter&);
void quitPost(Host&, Request&, ResponseWriter&);
// The audio-thread player script the page document carries (service/player.cpp).
void playerScript(Host&, Request&, ResponseWriter&);

}  // namespace sorvinta::service

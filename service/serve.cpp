// Host::ServeHTTP: the common headers, the admission checks in their fixed order, dispatch.
#include <openssl/crypto.h>

#include <mutex>
#include <string_view>

#include "service/files/settings.h"
#include "service/host.h"
#include "service/http.h"
#include "service/routes.h"
#include "sorvinta/facts.h"

namespace sorvinta::service {
namespace {

constexpr std::string_view kNotFound = "404 page not found";
constexpr std::string_view kNotSamePage = "同じ画面からのみ利用できます";
constexpr std::string_view kNotPermitted = "許可されていない接続です";

constexpr std::string_view kPageCSP =
    "default-src 'none'; script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'; style-src 'unsafe-inline'; "
    "img-src data: blob: 'self'; font-src data: 'self'; connect-src 'self'; media-src blob: data: 'self'; "
    "worker-src blob:; base-uri 'none'; object-src 'none'; form-action 'none'; frame-ancestors 'none'";

// Fails at once on a length difference (the key's length is no secret), otherwise looks at every
// byte whatever the differences.
bool sameKey(std::string_view given, std::string_view key) {
  // Equal sizes are required before the compare, which reads key.size() bytes from both sides.
  return given.size() == key.size() && CRYPTO_memcmp(given.data(), key.data(), key.size()) == 0;
}

}  // namespace

void Host::ServeHTTP(ResponseWriter& w, Request& r) {
  w.setHeader("Cache-Control", "no-store");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.setHeader("Referrer-Policy", "same-origin");
  w.setHeader("X-Frame-Options", "DENY");
  // Cross-origin isolation: the page, its player and its workers then share the decoded audio in
  // one SharedArrayBuffer instead of copies. Everything the page loads is its own origin's.
  w.setHeader("Cross-Origin-Opener-Policy", "same-origin");
  w.setHeader("Cross-Origin-Embedder-Policy", "require-corp");

  if (r.header("Host") != addr) return writeError(w, 404, kNotFound);
  std::string_view path = r.path();
  if (!path.starts_with(prefix)) return writeError(w, 404, kNotFound);
  std::string_view rest = path.substr(prefix.size());

  if (rest.empty() && r.method() == "GET") {
    bool inEnglish = false;
    {
      std::lock_guard lock(settingsMu);
      inEnglish = storedEnglish(settings);
    }
    auto [page, err] = render(inEnglish);
    if (err) return writeError(w, 500, err->message);
    w.setHeader("Content-Type", "text/html; charset=utf-8");
    w.setHeader("Content-Security-Policy", std::string(kPageCSP));
    return w.write(200, page);
  }
  if (rest == "notices" && r.method() == "GET") {
    w.setHeader("Content-Type", "text/plain; charset=utf-8");
    return w.write(200, notices);
  }

  if (r.header("Sec-Fetch-Site") != "same-origin" && !r.header("Referer").starts_with(pageURL()))
    return writeError(w, 403, kNotSamePage);
  std::string origin = r.header("Origin");
  if (!origin.empty() && origin != "http://" + addr) return writeError(w, 403, kNotPermitted);
  if (rest.size() >= 7 && rest.starts_with("native-") && !sameKey(r.header(facts::keyHeader), key))
    return writeError(w, 403, kNotPermitted);

  const Route* route = findRoute(rest, r.method());
  if (!route || !route->handler) return writeError(w, 404, kNotFound);
  route->handler(*this, r, w);
}

}  // namespace sorvinta::service

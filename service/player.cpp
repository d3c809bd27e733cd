// The page's audio-thread player: an AudioWorklet module has to be loaded from a URL that the
// page's policy allows ('self'), not from a blob, so the service answers the script that the
// page document carries in its comment "<!--tnPlayer" (the template is the one copy of it).
#include <string_view>

#include "service/host.h"
#include "service/http.h"
#include "service/routes.h"

namespace sorvinta::service {

void playerScript(Host& host, Request&, ResponseWriter& w) {
  constexpr std::string_view open = "<!--tnPlayer\n";
  const std::string_view page = host.pageTemplate;
  const size_t from = page.find(open);
  const size_t to = from == std::string_view::npos ? from : page.find("-->", from + open.size());
  if (to == std::string_view::npos) return writeError(w, 404, "404 page not found");
  w.setHeader("Content-Type", "text/javascript; charset=utf-8");
  w.write(200, page.substr(from + open.size(), to - from - open.size()));
}

}  // namespace sorvinta::service

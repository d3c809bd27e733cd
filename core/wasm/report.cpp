// The loop report's entry point for the page: the checked entries as plain objects in, the
// whole CSV file as a Uint8Array out ({ok} or {error}, like every binding).
#include "core/report.h"

#include <emscripten/bind.h>

#include <cmath>
#include <new>

#include "core/error.h"
#include "core/wasm/convert.h"

namespace sorvinta::wasm {
namespace {

std::string text(const val& v) {
  if (v.isUndefined() || v.isNull()) return "";
  return v.isString() ? v.as<std::string>() : val::global("String")(v).as<std::string>();
}

// entries: [{name, kind, rate, loop, loops, loopIndex}] in library order.
val bindLoopReport(val entries) {
  return guard([&] {
    std::vector<ReportEntry> list;
    const size_t n = entries["length"].as<size_t>();
    list.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      val e = entries[i];
      ReportEntry r;
      r.name = text(e["name"]);
      r.kind = text(e["kind"]);
      r.rate = num(e["rate"]);
      r.loop = loopIn(e["loop"]);
      r.loops = loopsIn(e["loops"]);
      double index = num(e["loopIndex"]);
      r.loopIndex = std::isfinite(index) && index >= 0 ? size_t(index) : 0;
      list.push_back(std::move(r));
    }
    return bytesOut(view(loopReport(list)));
  });
}

}  // namespace

EMSCRIPTEN_BINDINGS(sorvinta_report) { emscripten::function("loopReport", &bindLoopReport); }

}  // namespace sorvinta::wasm

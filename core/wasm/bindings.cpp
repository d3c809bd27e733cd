// The page's entry points into the core. Each binding keeps the name the page calls, takes and
// returns plain values (Uint8Array, numbers, objects) and answers {ok} or {error}; the page glue
// (page/formats/core.js) unwraps that and throws `new Error(message)`.
#include <emscripten/bind.h>

#include <cmath>
#include <new>

#include "core/error.h"
#include "core/loop.h"
#include "core/wasm/convert.h"

namespace sorvinta::wasm {
namespace {

// Every call goes through here: a C++ exception that reached JavaScript would arrive as a bare
// number, so the message is caught and handed over as a value. Only core errors carry the
// user's text; anything else is a fault of the module and says so.
template <class F>
val guard(F&& f) {
  try {
    return ok(f());
  } catch (const Error& e) {
    return error(e.what());
  } catch (const std::bad_alloc&) {
    return error("メモリが不足しています");
  } catch (const std::exception& e) {
    return error(std::string("内部エラー: ") + e.what());
  }
}

double num(const val& v) {
  if (v.isUndefined() || v.isNull()) return NAN;
  return v.isNumber() ? v.as<double>() : val::global("Number")(v).as<double>();
}

std::string kindOf(const val& meta) {
  if (meta.isUndefined() || meta.isNull()) return "";
  val k = meta["kind"];
  return k.isString() ? k.as<std::string>() : "";
}

val bindIsCount(val meta) {
  return guard([&] { return val(isCount(kindOf(meta))); });
}

// valid(meta, loop) over the page's own numbers, so fractions and NaN are judged as they are.
val bindValid(val meta, val loop) {
  return guard([&] {
    if (loop.isUndefined() || loop.isNull()) return val(true);
    double frames = (meta.isUndefined() || meta.isNull()) ? NAN : num(meta["frames"]);
    double count = loop["count"].isUndefined() ? 0 : num(loop["count"]);
    return val(validNumbers(kindOf(meta), frames, num(loop["start"]), num(loop["end"]), count));
  });
}

}  // namespace

EMSCRIPTEN_BINDINGS(sorvinta_core) {
  emscripten::function("isCount", &bindIsCount);
  emscripten::function("valid", &bindValid);
}

}  // namespace sorvinta::wasm

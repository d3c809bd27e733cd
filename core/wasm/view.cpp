// The waveform's peak summary for the page: one channel (a Float32Array) in, its levels out as
// [{min, max}, ...] of Float32Arrays, level 0 first (core/view/peaks.h). The channel is fed to the
// builder in pieces through one small scratch buffer, so the module never holds a copy of it.
#include <emscripten/bind.h>

#include <algorithm>
#include <vector>

#include "core/view/peaks.h"
#include "core/wasm/convert.h"

namespace sorvinta::wasm {
namespace {

constexpr size_t kPiece = size_t(1) << 16;

val floatsOut(const std::vector<float>& v) {
  val out = val::global("Float32Array").new_(v.size());
  out.call<void>("set", val(emscripten::typed_memory_view(v.size(), v.data())));
  return out;
}

// peakLevels(channel) → [{min, max}, ...]
val bindPeakLevels(val channel) {
  return guard([&] {
    const auto n = channel["length"].as<size_t>();
    std::vector<float> scratch(std::min(n, kPiece));
    PeakBuilder b;
    for (size_t at = 0; at < n; at += kPiece) {
      const size_t len = std::min(kPiece, n - at);
      val part = channel.call<val>("subarray", double(at), double(at + len));
      val(emscripten::typed_memory_view(len, scratch.data())).call<void>("set", part);
      b.add(std::span<const float>(scratch.data(), len));
    }
    val levels = val::array();
    for (const PeakLevel& l : b.finish()) {
      val o = val::object();
      o.set("min", floatsOut(l.min));
      o.set("max", floatsOut(l.max));
      levels.call<void>("push", o);
    }
    return levels;
  });
}

}  // namespace

EMSCRIPTEN_BINDINGS(sorvinta_view) { emscripten::function("peakLevels", &bindPeakLevels); }

}  // namespace sorvinta::wasm

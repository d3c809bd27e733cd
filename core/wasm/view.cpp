// The waveform's peak summary for the page: one channel (a Float32Array) in, its levels out as
// [{min, max}, ...] of Float32Arrays, level 0 first (core/view/peaks.h). The channel is fed to the
// builder in pieces through one small scratch buffer, so the module never holds a copy of it.
// `PeakFeed` is the same builder fed piece by piece (the peaks worker receives a channel in
// pieces, so that neither side ever holds a second whole copy of it).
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

// Feeds `channel` (a Float32Array) to `b` through `scratch`.
void feed(PeakBuilder& b, std::vector<float>& scratch, const val& channel) {
  const auto n = channel["length"].as<size_t>();
  if (scratch.size() < std::min(n, kPiece)) scratch.resize(std::min(n, kPiece));
  for (size_t at = 0; at < n; at += kPiece) {
    const size_t len = std::min(kPiece, n - at);
    val part = channel.call<val>("subarray", double(at), double(at + len));
    val(emscripten::typed_memory_view(len, scratch.data())).call<void>("set", part);
    b.add(std::span<const float>(scratch.data(), len));
  }
}

val levelsOut(const std::vector<PeakLevel>& built) {
  val levels = val::array();
  for (const PeakLevel& l : built) {
    val o = val::object();
    o.set("min", floatsOut(l.min));
    o.set("max", floatsOut(l.max));
    levels.call<void>("push", o);
  }
  return levels;
}

// peakLevels(channel) → [{min, max}, ...]
val bindPeakLevels(val channel) {
  return guard([&] {
    std::vector<float> scratch;
    PeakBuilder b;
    feed(b, scratch, channel);
    return levelsOut(b.finish());
  });
}

// new PeakFeed(); add(piece) as often as needed, in the channel's order; finish() → the levels
// of everything added, as peakLevels would give them for the whole channel. Spent afterwards.
class PeakFeed {
 public:
  val add(val piece) {
    return guard([&] {
      if (spent_) throw Error("内部エラー: 波形の集計は終了しています");
      feed(builder_, scratch_, piece);
      return val(true);
    });
  }
  val finish() {
    return guard([&] {
      if (spent_) throw Error("内部エラー: 波形の集計は終了しています");
      spent_ = true;
      return levelsOut(builder_.finish());
    });
  }

 private:
  PeakBuilder builder_;
  std::vector<float> scratch_;
  bool spent_ = false;
};

}  // namespace

EMSCRIPTEN_BINDINGS(sorvinta_view) {
  emscripten::function("peakLevels", &bindPeakLevels);
  emscripten::class_<PeakFeed>("PeakFeed")
      .constructor<>()
      .function("add", &PeakFeed::add)
      .function("finish", &PeakFeed::finish);
}

}  // namespace sorvinta::wasm

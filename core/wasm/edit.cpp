// The page's entry points for the audio edits and the conversion's export steps. Positions come
// as the page's numbers (the core refuses fractions and NaN with the edit's own message); the
// decoded audio comes as {sampleRate, length, channels: [Float32Array]} and is copied in.
// Every binding answers {ok} or {error}, like the others.
#include "core/edit/edit.h"

#include <emscripten/bind.h>

#include <cmath>
#include <new>
#include <optional>

#include "core/convert/convert.h"
#include "core/edit/float_wav.h"
#include "core/error.h"
#include "core/wasm/convert.h"

namespace sorvinta::wasm {
namespace {

// Tested before a property is read, since reading one from undefined or null throws in JavaScript.
bool missing(const val& v) { return v.isUndefined() || v.isNull(); }

// Decoded audio copied into the module; `view` points into `planes`.
struct AudioIn {
  std::vector<std::vector<float>> planes;
  // Valid only while this object lives and its planes keep their size, so callers hold the AudioIn
  // until the core call has returned.
  AudioView view;
};

// A null result stands for absent audio. The cut and effect bindings hand that on to the core as
// nullptr; the WAV export and render bindings answer with an error.
std::unique_ptr<AudioIn> audioIn(const val& audio) {
  if (missing(audio)) return nullptr;
  auto a = std::make_unique<AudioIn>();
  const val channels = audio["channels"];
  const size_t n = missing(channels) ? 0 : channels["length"].as<size_t>();
  for (size_t c = 0; c < n; ++c) {
    const val src = channels[c];
    std::vector<float> plane(src["length"].as<size_t>());
    // The plane is allocated before its view is made, as in bytesIn, because growing the memory
    // would detach the view.
    val(emscripten::typed_memory_view(plane.size(), plane.data())).call<void>("set", src);
    a->planes.push_back(std::move(plane));
  }
  const double rate = num(audio["sampleRate"]), length = num(audio["length"]);
  // A rate that is not finite becomes 0 and such a length becomes -1; finite fractions are cut
  // off, so 44100.7 reads as 44100.
  a->view.rate = std::isfinite(rate) ? int64_t(rate) : 0;
  a->view.frames = std::isfinite(length) ? int64_t(length) : -1;
  for (const auto& p : a->planes) a->view.channels.emplace_back(p);
  return a;
}

// Each channel is copied into its own Float32Array, so the result does not depend on the vectors,
// which are freed when the binding returns.
val planesOut(const std::vector<std::vector<float>>& planes) {
  val out = val::array();
  for (const auto& c : planes) {
    val a = val::global("Float32Array").new_(c.size());
    a.call<void>("set", val(emscripten::typed_memory_view(c.size(), c.data())));
    out.call<void>("push", a);
  }
  return out;
}

// Only kind, rate, frames and channels cross; every other field keeps its default, and so does the
// whole record when meta is absent. A frame count that is not finite becomes -1, which keeps it
// distinct from an empty file's 0.
Meta metaIn(const val& meta) {
  Meta m;
  if (missing(meta)) return m;
  if (meta["kind"].isString()) m.kind = meta["kind"].as<std::string>();
  const double rate = num(meta["rate"]), frames = num(meta["frames"]), channels = num(meta["channels"]);
  m.rate = std::isfinite(rate) ? int64_t(rate) : 0;
  m.frames = std::isfinite(frames) ? int64_t(frames) : -1;
  m.channels = std::isfinite(channels) ? int64_t(channels) : 0;
  return m;
}

// The kind is fixed to "WAV" so that type, multi, cue and fraction go out and tag does not,
// whatever file the loops came from.
val loopsOut(const std::vector<Loop>& loops) {
  val out = val::array();
  for (const Loop& l : loops) out.call<void>("push", loopOut("WAV", l));
  return out;
}

// Without withLoops the `loops` key is left out entirely, so the page can tell "not reported" from
// an empty list. `dropped` is set in both cases, as an empty array if nothing was dropped.
val resultOut(const EditResult& r, bool withLoops) {
  val o = val::object();
  o.set("bytes", bytesOut(r.bytes));
  o.set("frames", double(r.frames));
  if (withLoops) o.set("loops", loopsOut(r.loops));
  val dropped = val::array();
  for (const std::string& d : r.dropped) dropped.call<void>("push", d);
  o.set("dropped", dropped);
  return o;
}

// Takes the [x, y] pairs in the shape bindCutRanges returns them, in the same order, so the page
// can pass that result straight to bindCutLoops.
std::vector<Range> rangesIn(const val& ranges) {
  std::vector<Range> out;
  const size_t n = ranges["length"].as<size_t>();
  for (size_t i = 0; i < n; ++i) out.push_back({int64_t(num(ranges[i][0])), int64_t(num(ranges[i][1]))});
  return out;
}

// The edges a and b reach the core as doubles, so a fraction such as 10.5 is still visible there;
// n is truncated to an integer first.
val bindCutRanges(val n, val a, val b, val keep) {
  return guard([&] {
    val out = val::array();
    for (const Range& r : cutRanges(int64_t(num(n)), num(a), num(b), keep.as<bool>())) {
      val pair = val::array();
      pair.call<void>("push", double(r.x));
      pair.call<void>("push", double(r.y));
      out.call<void>("push", pair);
    }
    return out;
  });
}

val bindCutLoops(val loops, val ranges) {
  return guard([&] { return loopsOut(cutLoops(loopsIn(loops), rangesIn(ranges))); });
}

val bindCutWavBytes(val bytes, val a, val b, val keep) {
  return guard([&] {
    const Bytes in = bytesIn(bytes);
    return resultOut(cutWavBytes(in, num(a), num(b), keep.as<bool>()), true);
  });
}

val bindCutOggToWav(val meta, val loop, val audio, val a, val b, val keep) {
  return guard([&] {
    // Kept in a local so that the planes outlive the call that reads them through the view.
    const auto in = audioIn(audio);
    return resultOut(
        cutOggToWav(metaIn(meta), loopIn(loop), in ? &in->view : nullptr, num(a), num(b), keep.as<bool>()),
        true);
  });
}

// curve: the curve's name for "in" and "out", the gain plan {g, dc} for "amp".
val bindFxW(val bytes, val mode, val a, val b, val curve) {
  return guard([&] {
    FxParam p;
    // A string sets only the curve name and an object only the gain plan; with neither, FxParam
    // keeps its defaults.
    if (curve.isString()) {
      p.curve = curve.as<std::string>();
    } else if (!missing(curve)) {
      p.g = num(curve["g"]);
      // An absent dc leaves the list empty. Otherwise the values keep the page's order, and a null
      // among them becomes NaN without shifting the rest.
      const val dc = curve["dc"];
      if (!missing(dc))
        for (size_t i = 0, n = dc["length"].as<size_t>(); i < n; ++i) p.dc.push_back(num(dc[i]));
    }
    const Bytes in = bytesIn(bytes);
    return resultOut(fxW(in, mode.as<std::string>(), num(a), num(b), p), false);
  });
}

val bindFxO(val meta, val loop, val audio) {
  return guard([&] {
    const auto in = audioIn(audio);
    return bytesOut(fxO(metaIn(meta), loopIn(loop), in ? &in->view : nullptr));
  });
}

val bindFadeGain(val t, val curve) {
  return guard([&] { return val(fadeGain(num(t), curve.as<std::string>())); });
}

val bindExportPlan(val meta, val format, val rate, val bits, val channels) {
  return guard([&] {
    const ExportPlan p = exportPlan(metaIn(meta), format.as<std::string>(), int64_t(num(rate)),
                                    int(num(bits)), int64_t(num(channels)));
    val o = val::object();
    o.set("format", p.format);
    o.set("rate", double(p.rate));
    o.set("channels", double(p.channels));
    o.set("frames", double(p.frames));
    o.set("bits", p.bits);
    return o;
  });
}

val bindExportLoops(val loops, val from, val rate, val n) {
  return guard([&] {
    return loopsOut(exportLoops(loopsIn(loops), int64_t(num(from)), int64_t(num(rate)), int64_t(num(n))));
  });
}

val bindExportWav(val audio, val n, val bits, val loops) {
  return guard([&] {
    const auto in = audioIn(audio);
    // exportWav takes the view itself and not a pointer, so absent audio has to be turned away
    // before `in` is dereferenced.
    if (!in) fail("出力サイズまたはチャンネル数が非対応です");
    return bytesOut(exportWav(in->view, int64_t(num(n)), int(num(bits)), loopsIn(loops)));
  });
}

// new ExportWavFeed(); start(rate, channels, n, bits); put(channel, from, Float32Array) for the
// channels' pieces; finish(loops) → the file, as exportWav gives it for the whole audio. The
// page builds an export this way to give its event loop a turn between pieces.
class ExportWavFeed {
 public:
  // Must succeed before put or finish, which both refuse while there is no writer. The conditions
  // are written as negated acceptances because each comparison with NaN is false: a missing rate
  // fails `r >= 1` and is refused, where a test for `r < 1` would let it through. The casts come
  // after the checks, so the values are already within range.
  val start(val rate, val channels, val n, val bits) {
    return guard([&] {
      const double r = num(rate), c = num(channels), frames = num(n), b = num(bits);
      if (!(b == 16 || b == 24 || b == 32)) fail("Unsupported export format");
      if (!(c >= 1 && c <= 2 && frames >= 1 && frames <= double(kExportLimit) && r >= 1 && r <= 4294967295.0))
        fail("出力サイズまたはチャンネル数が非対応です");
      // Replaces the writer of an earlier start, pieces included. A refused start does not get
      // this far and leaves the earlier writer in place.
      writer_.emplace(int64_t(r), size_t(c), int64_t(frames), int(b));
      return val(true);
    });
  }
  val put(val channel, val from, val piece) {
    return guard([&] {
      const double c = num(channel), at = num(from);
      // The writer is tested first, which catches a put before start. The position must be whole,
      // since truncating 4096.5 to 4096 would place the piece at a frame the page did not name.
      if (!writer_ || !(c >= 0 && c < 2 && at >= 0 && at <= 9007199254740992.0) || std::floor(at) != at)
        fail("内部エラー: 書き出しデータの組み立てに失敗しました");
      // Resized before the view is made, because the resize may allocate and grow the memory.
      // Pieces of equal length reuse the same storage.
      scratch_.resize(piece["length"].as<size_t>());
      val(emscripten::typed_memory_view(scratch_.size(), scratch_.data())).call<void>("set", piece);
      writer_->put(size_t(c), int64_t(at), scratch_);
      return val(true);
    });
  }
  val finish(val loops) {
    return guard([&] {
      if (!writer_) fail("内部エラー: 書き出しデータの組み立てに失敗しました");
      return bytesOut(writer_->finish(loopsIn(loops)));
    });
  }

 private:
  // Empty until start succeeds; put and finish take that as their sign that no export is under
  // way.
  std::optional<ExportWavWriter> writer_;
  // Holds one piece between the copy from the page and the writer's put; the next put overwrites
  // it.
  std::vector<float> scratch_;
};

val bindRender(val audio, val channels, val rate, val n) {
  return guard([&] {
    const auto in = audioIn(audio);
    if (!in) fail("出力サイズまたはチャンネル数が非対応です");
    return planesOut(render(in->view, int64_t(num(channels)), int64_t(num(rate)), int64_t(num(n))));
  });
}

// The tag argument is separate from the loop's own: when absent it becomes "length", while loopIn
// gives a loop without a tag "both".
val bindEncFinish(val bytes, val frames, val rate, val loop, val tag) {
  return guard([&] {
    const Bytes in = bytesIn(bytes);
    return bytesOut(encFinish(in, int64_t(num(frames)), int64_t(num(rate)), loopIn(loop),
                              tag.isString() ? tag.as<std::string>() : std::string("length")));
  });
}

}  // namespace

EMSCRIPTEN_BINDINGS(sorvinta_edit) {
  emscripten::function("cutRanges", &bindCutRanges);
  emscripten::function("cutLoops", &bindCutLoops);
  emscripten::function("cutWavBytes", &bindCutWavBytes);
  emscripten::function("cutOggToWav", &bindCutOggToWav);
  emscripten::function("fxW", &bindFxW);
  emscripten::function("fxO", &bindFxO);
  emscripten::function("fadeGain", &bindFadeGain);
  emscripten::function("exportPlan", &bindExportPlan);
  emscripten::function("exportLoops", &bindExportLoops);
  emscripten::function("exportWav", &bindExportWav);
  emscripten::function("render", &bindRender);
  // The page owns each instance and calls Embind's delete() on it when done, which frees the
  // writer and the scratch buffer along with it.
  emscripten::class_<ExportWavFeed>("ExportWavFeed")
      .constructor<>()
      .function("start", &ExportWavFeed::start)
      .function("put", &ExportWavFeed::put)
      .function("finish", &ExportWavFeed::finish);
  emscripten::function("encFinish", &bindEncFinish);
}

}  // namespace sorvinta::wasm

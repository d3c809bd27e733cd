// The analyses for the page's workers: decoded audio crosses as an array of planar
// Float32Arrays (one per channel) plus the rate, and every call answers {ok} or {error} like
// every binding. The channels are copied into the module for the call and freed after it.
#include <emscripten/bind.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "core/analysis/detect.h"
#include "core/analysis/gain.h"
#include "core/analysis/loudness.h"
#include "core/analysis/tempo.h"
#include "core/error.h"
#include "core/wasm/convert.h"

namespace sorvinta::wasm {
namespace {

// The page's channels copied into the module, with the views the analyses take.
struct Audio {
  std::vector<std::vector<float>> data;
  std::vector<Channel> views;
};

Audio audioIn(const val& channels) {
  Audio a;
  if (channels.isUndefined() || channels.isNull()) return a;
  const auto count = channels["length"].as<size_t>();
  a.data.resize(count);
  for (size_t c = 0; c < count; ++c) {
    const val ch = channels[c];
    a.data[c].resize(ch["length"].as<size_t>());
    // One bulk copy into the module's memory (TypedArray.set), not one call per sample.
    val(emscripten::typed_memory_view(a.data[c].size(), a.data[c].data())).call<void>("set", ch);
  }
  for (const auto& d : a.data) a.views.emplace_back(d);
  return a;
}

std::string text(const val& v) { return v.isString() ? v.as<std::string>() : std::string(); }
bool flag(const val& v, bool otherwise) { return v.isUndefined() || v.isNull() ? otherwise : v.as<bool>(); }
// A frame position from the page: whole numbers within ±2^53, anything else refused as a range.
int64_t frame(const val& v) {
  const double x = num(v);
  if (!std::isfinite(x) || std::floor(x) != x || std::fabs(x) > 9007199254740992.0)
    fail("ループ時間の範囲を確認してください。");
  return int64_t(x);
}

// intLoud(channels, rate) → LUFS, -Infinity when everything is gated, null under 400 ms.
val bindIntLoud(val channels, double rate) {
  return guard([&] {
    Audio a = audioIn(channels);
    auto l = intLoud(a.views, rate);
    return l ? val(*l) : val::null();
  });
}

// peakAnalysis(channels) → {peak, clipped}
val bindPeakAnalysis(val channels) {
  return guard([&] {
    Audio a = audioIn(channels);
    PeakReport r = peakAnalysis(a.views);
    val o = val::object();
    o.set("peak", r.peak);
    o.set("clipped", double(r.clipped));
    return o;
  });
}

val targetOut(const AmpTarget& t) {
  val o = val::object();
  o.set("min", t.min);
  o.set("max", t.max);
  o.set("value", t.fallback);
  o.set("unit", std::string(t.unit));
  return o;
}

// ampTarget(mode) → {min, max, value (the default), unit} of the target field.
val bindAmpTarget(val mode) { return guard([&] { return targetOut(ampTarget(ampModeOf(text(mode)))); }); }

// ampAnalyze(channels, rate, {mode, value, dc, limit}) → the plan's numbers: {mode, dc[], g, p,
// rms, current, actual, peak, limited, after}. `channels` are the range's samples.
val bindAmpAnalyze(val channels, double rate, val options) {
  return guard([&] {
    Audio a = audioIn(channels);
    AmpRequest r;
    r.channels = a.views;
    r.rate = rate;
    r.mode = ampModeOf(text(options["mode"]));
    r.value = num(options["value"]);
    r.removeDc = flag(options["dc"], false);
    r.limit = flag(options["limit"], true);
    AmpPlan p = ampAnalyze(r);
    val o = val::object();
    o.set("mode", text(options["mode"]));
    val dc = val::array();
    for (double d : p.dc) dc.call<void>("push", d);
    o.set("dc", dc);
    o.set("g", p.g);
    o.set("p", p.p);
    o.set("rms", p.rms);
    o.set("current", p.current);
    o.set("actual", p.actual);
    o.set("peak", p.peak);
    o.set("limited", p.limited);
    o.set("after", p.after);
    return o;
  });
}

// detect(input, report) → candidates [{start, end, cost, score}], or null when `report`
// returned true (the worker's cancel). input: {channels, rate, lo, hi, minSec, maxSec, mode,
// existing: {start, end} | null, precision, intro}; report(p) gets the progress 0..100.
val bindDetect(val input, val report) {
  return guard([&] {
    Audio a = audioIn(input["channels"]);
    DetectInput in;
    in.channels = a.views;
    in.rate = num(input["rate"]);
    in.lo = frame(input["lo"]);
    in.hi = frame(input["hi"]);
    in.minSec = num(input["minSec"]);
    in.maxSec = num(input["maxSec"]);
    auto mode = detectModeOf(text(input["mode"]));
    if (!mode) fail("設定値を確認してください");  // a mode the search does not have
    in.mode = *mode;
    const val existing = input["existing"];
    if (!existing.isUndefined() && !existing.isNull())
      in.existing = LoopRange{frame(existing["start"]), frame(existing["end"])};
    const val precision = input["precision"];
    auto p = detectPrecisionOf(precision.isString() ? precision.as<std::string>() : "normal");
    in.precision = p.value_or(DetectPrecision::normal);
    in.intro = flag(input["intro"], true);

    Progress progress;
    if (report.typeOf().as<std::string>() == "function")
      progress.report = [&](double percent) {
        if (report(percent).as<bool>()) progress.cancel = true;
      };
    auto out = detect(in, progress);
    if (!out) return val::null();
    val list = val::array();
    for (const Candidate& c : *out) {
      val o = val::object();
      o.set("start", double(c.start));
      o.set("end", double(c.end));
      o.set("cost", c.cost);
      o.set("score", c.score);
      list.call<void>("push", o);
    }
    return list;
  });
}

// tempoAnalyze(channels, rate, lo, hi) → [{bpm, score}], best first.
val bindTempoAnalyze(val channels, double rate, val lo, val hi) {
  return guard([&] {
    Audio a = audioIn(channels);
    val list = val::array();
    for (const TempoCandidate& c : tempoAnalyze(a.views, rate, num(lo), num(hi))) {
      val o = val::object();
      o.set("bpm", c.bpm);
      o.set("score", c.score);
      list.call<void>("push", o);
    }
    return list;
  });
}

// tapTempo(taps, now) → {taps, bpm | null}: the page keeps `taps` for the next click.
val bindTapTempo(val taps, double now) {
  return guard([&] {
    std::vector<double> held;
    if (!taps.isUndefined() && !taps.isNull()) {
      const auto n = taps["length"].as<size_t>();
      for (size_t i = 0; i < n; ++i) held.push_back(num(taps[i]));
    }
    TapResult r = tapTempo(std::move(held), now);
    val o = val::object();
    val list = val::array();
    for (double t : r.taps) list.call<void>("push", t);
    o.set("taps", list);
    o.set("bpm", r.bpm ? val(*r.bpm) : val::null());
    return o;
  });
}

}  // namespace

EMSCRIPTEN_BINDINGS(sorvinta_analysis) {
  emscripten::function("intLoud", &bindIntLoud);
  emscripten::function("peakAnalysis", &bindPeakAnalysis);
  emscripten::function("ampTarget", &bindAmpTarget);
  emscripten::function("ampAnalyze", &bindAmpAnalyze);
  emscripten::function("detect", &bindDetect);
  emscripten::function("tempoAnalyze", &bindTempoAnalyze);
  emscripten::function("tapTempo", &bindTapTempo);
}

}  // namespace sorvinta::wasm

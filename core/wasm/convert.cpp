#include "core/wasm/convert.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sorvinta::wasm {

Bytes bytesIn(const val& array) {
  const size_t n = array["length"].as<size_t>();
  Bytes b(n);
  // The view is made after the allocation, so a memory growth cannot leave it stale.
  val(emscripten::typed_memory_view(n, b.data())).call<void>("set", array);
  return b;
}

val bytesOut(View bytes) {
  val out = val::global("Uint8Array").new_(bytes.size());
  out.call<void>("set", val(emscripten::typed_memory_view(bytes.size(), bytes.data())));
  return out;
}

val planOut(const Plan& plan) {
  val pieces = val::array();
  for (const Piece& p : plan.pieces()) {
    // A range sends two numbers and no bytes: from 44 with size 1000 stands for bytes 44 to 1043
    // of the caller's array.
    if (p.range) {
      val r = val::object();
      r.set("from", double(p.from));
      r.set("size", double(p.size));
      pieces.call<void>("push", r);
    } else {
      pieces.call<void>("push", bytesOut(p.bytes));
    }
  }
  val o = val::object();
  o.set("size", double(plan.size()));
  o.set("pieces", pieces);
  return o;
}

namespace {

double number(const val& obj, const char* key) { return num(obj[key]); }

constexpr double kSafe = 9007199254740992.0;  // 2^53

// The bound is strict because 2^53 + 1 rounds to 2^53 as a double, so that value could stand for
// either. Negative whole numbers pass.
bool safe(double x) { return std::isfinite(x) && std::floor(x) == x && std::fabs(x) < kSafe; }

int64_t field(const val& obj, const char* key, int64_t fallback) {
  double x = number(obj, key);
  return safe(x) ? int64_t(x) : fallback;
}

}  // namespace

std::optional<Loop> loopIn(const val& loop) {
  if (loop.isUndefined() || loop.isNull()) return std::nullopt;
  Loop l;
  double start = number(loop, "start"), end = number(loop, "end"), count = number(loop, "count");
  // Start and end stand or fall together: {start: 0, end: 10.5} becomes -1 and -1, not a loop with
  // one usable edge.
  if (safe(start) && safe(end)) {
    l.start = int64_t(start);
    l.end = int64_t(end);
  } else {
    l.start = -1;  // fails every validity check
    l.end = -1;
  }
  l.count = safe(count) ? int64_t(count) : -1;
  val tag = loop["tag"];
  // A loop without a tag writes all three fields.
  l.tag = tag.isString() ? tag.as<std::string>() : std::string("both");
  l.type = field(loop, "type", 0);
  l.multi = field(loop, "multi", 1);
  // The cast keeps the low 32 bits, so -1 comes in as 4294967295.
  l.cue = uint32_t(field(loop, "cue", 0));
  l.fraction = uint32_t(field(loop, "fraction", 0));
  return l;
}

std::vector<Loop> loopsIn(const val& loops) {
  std::vector<Loop> out;
  if (loops.isUndefined() || loops.isNull()) return out;
  // The page's compact table of WAV records: copied across in one piece, not record by record.
  if (val data = loops["data"]; data.instanceof (val::global("Float64Array"))) {
    const std::vector<double> d = emscripten::convertJSArrayToNumberVector<double>(data);
    out.reserve(d.size() / kLoopFields);
    for (size_t o = 0; o + kLoopFields <= d.size(); o += kLoopFields) {
      Loop l;
      if (safe(d[o]) && safe(d[o + 1])) {
        l.start = int64_t(d[o]);
        l.end = int64_t(d[o + 1]);
      } else {
        l.start = -1;  // fails every validity check
        l.end = -1;
      }
      l.count = safe(d[o + 2]) ? int64_t(d[o + 2]) : -1;
      l.tag = "both";
      l.type = safe(d[o + 3]) ? int64_t(d[o + 3]) : 0;
      l.multi = safe(d[o + 4]) ? int64_t(d[o + 4]) : 1;
      l.cue = uint32_t(safe(d[o + 5]) ? int64_t(d[o + 5]) : 0);
      l.fraction = uint32_t(safe(d[o + 6]) ? int64_t(d[o + 6]) : 0);
      out.push_back(l);
    }
    return out;
  }
  const size_t n = loops["length"].as<size_t>();
  for (size_t i = 0; i < n; ++i)
    if (auto l = loopIn(loops[i])) out.push_back(*l);
  return out;
}

val loopTableOut(const std::vector<Loop>& loops) {
  return loopTableOut(loops.size(), [&](size_t i) { return loops[i]; });
}

val loopTableOut(size_t n, const std::function<Loop(size_t)>& at) {
  val table = val::global("Float64Array").new_(double(n * kLoopFields));
  // Filled in slices through a small buffer: a million records make one array in the page and
  // never a second copy of it here.
  constexpr size_t kSlice = 8192;
  std::vector<double> buf;
  buf.reserve(kSlice * kLoopFields);
  for (size_t i = 0; i < n; i += kSlice) {
    buf.clear();
    for (size_t k = i; k < std::min(n, i + kSlice); ++k) {
      const Loop l = at(k);
      for (double x : {double(l.start), double(l.end), double(l.count), double(l.type), double(l.multi),
                       double(l.cue), double(l.fraction)})
        buf.push_back(x);
    }
    table.call<void>("set", val(emscripten::typed_memory_view(buf.size(), buf.data())),
                     double(i * kLoopFields));
  }
  return table;
}

val loopOut(const std::string& kind, const std::optional<Loop>& loop) {
  if (!loop) return val::null();
  val o = val::object();
  o.set("start", double(loop->start));
  o.set("end", double(loop->end));
  o.set("count", double(loop->count));
  if (kind == "WAV") {
    o.set("type", double(loop->type));
    o.set("multi", double(loop->multi));
    o.set("cue", double(loop->cue));
    o.set("fraction", double(loop->fraction));
  } else if (kind == "AIFF") {
    o.set("type", double(loop->type));
  } else {
    o.set("tag", loop->tag);
  }
  return o;
}

val metaOut(const Meta& m) {
  val o = val::object();
  o.set("kind", m.kind);
  o.set("rate", double(m.rate));
  o.set("channels", double(m.channels));
  o.set("frames", double(m.frames));
  // OGG and MP3 show their average bit rate text where the others show bits per sample.
  if (!m.bitrate.empty())
    o.set("bits", m.bitrate);
  else
    o.set("bits", double(m.bits));
  o.set("loop", loopOut(m.kind, m.loop));
  if (m.kind == "WAV") {
    o.set("loops", loopTableOut(m.loops));
  }
  if (m.kind == "AIFF") {
    o.set("container", m.container);
    o.set("codec", m.codec);
  }
  if (m.kind == "OGG" || m.kind == "FLAC") {
    o.set("vendor", m.vendor);
    val comments = val::array();
    for (const std::string& c : m.comments) comments.call<void>("push", c);
    o.set("comments", comments);
  }
  if (m.kind == "OGG") o.set("serial", double(m.serial));
  if (m.kind == "MP3") {
    // Where the audio begins after the ID3v2 tag: the page's decoder counts the bit rate from
    // there once it knows the length.
    o.set("id3", double(m.id3));
    o.set("audioOffset", double(m.id3));
    // The bytes the page's decoder is given for the length in frames.
    o.set("streamAudio", double(m.streamAudio));
    o.set("streamEnd", double(m.streamEnd));
  }
  return o;
}

val ok(val value) {
  val o = val::object();
  o.set("ok", value);
  return o;
}

// Null is caught before the conversion because Number(null) is 0, which would turn a null start
// into frame 0. A string such as "48000" does convert.
double num(const val& v) {
  if (v.isUndefined() || v.isNull()) return NAN;
  return v.isNumber() ? v.as<double>() : val::global("Number")(v).as<double>();
}

val error(const std::string& message) {
  val o = val::object();
  o.set("error", message);
  return o;
}

}  // namespace sorvinta::wasm

// The page's entry points into the core. Each binding keeps the name the page calls, takes and
// returns plain values (Uint8Array, numbers, objects) and answers {ok} or {error}; the page glue
// (page/formats/core.js) unwraps that and throws `new Error(message)`. The loop writers of WAV,
// AIFF and FLAC answer as `…Plan` / `savePlan` with a plan of the file, which the glue puts
// together into the Uint8Array that its `wavSave`, `aiffSave`, `flacSave` and `saveBytes` return.
#include <emscripten/bind.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "core/dispatch.h"
#include "core/error.h"
#include "core/formats/aiff.h"
#include "core/formats/flac.h"
#include "core/formats/mp3.h"
#include "core/formats/ogg.h"
#include "core/formats/wav.h"
#include "core/loop.h"
#include "core/wasm/convert.h"
#include "core/wasm/input.h"

namespace sorvinta::wasm {
namespace {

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
    return val(validNumbers(kindOf(meta), frames, num(loop["start"]), num(loop["end"]), num(loop["count"])));
  });
}

// Readers: bytes -> meta.
template <Meta (*Read)(View)>
val reader(val bytes) {
  return guard([&] {
    Bytes b = bytesIn(bytes);
    return metaOut(Read(b));
  });
}

// The WAV, AIFF and FLAC readers read no sample bytes: the module copies only the structure
// around them (see structureIn).
template <Meta (*Read)(View)>
val structureReader(val bytes, const char* kind) {
  return guard([&] { return metaOut(Read(structureIn(bytes, kind))); });
}
// A WAV's meta with its loop records never held here as a list (a file may hold a million of
// them): where they lie in the bytes read ({at, count}, read there by the page), or with
// `inBytes` false (bytes the page holds as pieces) a table filled straight from the smpl chunk.
val wavMetaOut(View bytes, bool inBytes) {
  const WavFile f = wavParseLean(bytes);
  val o = metaOut(f.meta);
  if (!inBytes) {
    o.set("loops", loopTableOut(f.records, [&](size_t i) { return wavRecord(f, i); }));
    return o;
  }
  val at = val::object();
  at.set("at", f.smpl ? double(f.chunks[*f.smpl].body.data() - bytes.data() + 36) : 0.0);
  at.set("count", double(f.records));
  o.set("loops", at);
  return o;
}

val bindWav(val bytes) {
  return guard([&] { return wavMetaOut(structureIn(bytes, "WAV"), true); });
}
val bindAiff(val bytes) { return structureReader<aiff>(bytes, "AIFF"); }
val bindFlac(val bytes) { return structureReader<flac>(bytes, "FLAC"); }

val bindAudioMeta(val bytes) {
  return guard([&] {
    std::string_view kind = signatureKind(bytes);
    if (kind == "WAV") return wavMetaOut(structureIn(bytes, kind), true);
    if (!kind.empty()) return metaOut(audioMeta(structureIn(bytes, kind)));
    Bytes b = bytesIn(bytes);
    return metaOut(audioMeta(b));
  });
}

// An MP3's bit-rate text once the page's decoder has given its length in frames: the one
// formula, so the page and the command-line tool show the same figure.
val bindMp3Bitrate(val meta, double fileLength) {
  return guard([&] {
    // Anything but a whole count the file can hold reads as 0 (the formula then still answers).
    auto whole = [](double x) {
      return std::isfinite(x) && x >= 0 && x < 9007199254740992.0 ? int64_t(x) : 0;
    };
    Meta m;
    m.kind = "MP3";
    m.id3 = whole(num(meta["id3"]));
    m.rate = whole(num(meta["rate"]));
    m.frames = whole(num(meta["frames"]));
    return val(mp3Bitrate(m, size_t(whole(fileLength))));
  });
}

// Writers of the one loop a container holds: (bytes, loop) -> bytes.
template <Bytes (*Write)(View, const std::optional<Loop>&)>
val writer(val bytes, val loop) {
  return guard([&] {
    std::optional<Loop> l = loopIn(loop);
    Bytes out;
    {
      Bytes b = bytesIn(bytes);
      out = Write(b, l);
    }
    return bytesOut(out);
  });
}

template <Bytes (*Convert)(View)>
val converter(val bytes) {
  return guard([&] {
    Bytes out;
    {
      Bytes b = bytesIn(bytes);
      out = Convert(b);
    }
    return bytesOut(out);
  });
}

// Writers that answer a plan over the bytes they were given (see planOut): the page glue puts
// the file together from its own array and the few new bytes, so a save holds the file once
// in the page and once as the result, and the module only what the parse reads.
template <Plan (*Write)(View, const std::optional<Loop>&)>
val planWriter(val bytes, val loop, const char* kind) {
  return guard([&] {
    std::optional<Loop> l = loopIn(loop);
    return planOut(Write(structureIn(bytes, kind), l));
  });
}
val bindAiffSavePlan(val bytes, val loop) { return planWriter<aiffSavePlan>(bytes, loop, "AIFF"); }
val bindFlacSavePlan(val bytes, val loop) { return planWriter<flacSavePlan>(bytes, loop, "FLAC"); }

struct LoopList {
  std::optional<Loop> loop;
  std::optional<std::vector<Loop>> list;
  size_t at = 0;
};

LoopList loopListIn(const val& loop, const val& loops, const val& loopIndex) {
  LoopList out;
  out.loop = loopIn(loop);
  if (!loops.isUndefined() && !loops.isNull()) out.list = loopsIn(loops);
  double index = num(loopIndex);
  out.at = index >= 0 && index < 4294967296.0 ? size_t(index) : 0;
  return out;
}

// wavSavePlan(bytes, loop, loops, loopIndex): the loop list is null or an array of loops.
val bindWavSavePlan(val bytes, val loop, val loops, val loopIndex) {
  return guard([&] {
    LoopList l = loopListIn(loop, loops, loopIndex);
    return planOut(wavSavePlan(structureIn(bytes, "WAV"), l.loop, l.list ? &*l.list : nullptr, l.at));
  });
}

// savePlan(bytes, meta, loop, loops, loopIndex): the writer of meta.kind.
val bindSavePlan(val bytes, val meta, val loop, val loops, val loopIndex) {
  return guard([&] {
    LoopList l = loopListIn(loop, loops, loopIndex);
    const std::string kind = kindOf(meta);
    // An Ogg file is checksummed whole, so its bytes are copied whole (as are bytes of another
    // kind than the one named).
    return planOut(savePlan(kind, structureIn(bytes, kind), l.loop, l.list ? &*l.list : nullptr, l.at));
  });
}

val bindSavedMeta(val bytes, val meta) {
  return guard([&] {
    const std::string kind = kindOf(meta);
    if (kind == "WAV") return wavMetaOut(structureIn(bytes, kind), false);
    return metaOut(savedMeta(structureIn(bytes, kind), kind));
  });
}

val bindExtension(val meta, val name) {
  return guard([&] {
    Meta m;
    m.kind = kindOf(meta);
    if (!meta.isUndefined() && !meta.isNull() && meta["container"].isString())
      m.container = meta["container"].as<std::string>();
    return val(extension(m, name.isString() ? name.as<std::string>() : std::string()));
  });
}

val bindCrc(val bytes) {
  return guard([&] {
    Bytes b = bytesIn(bytes);
    return val(double(crc(b)));
  });
}

// aiffDecode(bytes) -> planar channels, one Float32Array each.
val bindAiffDecode(val bytes) {
  return guard([&] {
    std::vector<std::vector<float>> channels;
    {
      Bytes b = bytesIn(bytes);
      channels = aiffDecode(b);
    }
    val out = val::array();
    for (const std::vector<float>& c : channels) {
      val a = val::global("Float32Array").new_(c.size());
      a.call<void>("set", val(emscripten::typed_memory_view(c.size(), c.data())));
      out.call<void>("push", a);
    }
    return out;
  });
}

}  // namespace

EMSCRIPTEN_BINDINGS(sorvinta_core) {
  emscripten::function("isCount", &bindIsCount);
  emscripten::function("valid", &bindValid);
  emscripten::function("wav", &bindWav);
  emscripten::function("ogg", &reader<ogg>);
  emscripten::function("aiff", &bindAiff);
  emscripten::function("flac", &bindFlac);
  emscripten::function("mp3Info", &reader<mp3Info>);
  emscripten::function("audioMeta", &bindAudioMeta);
  emscripten::function("mp3Bitrate", &bindMp3Bitrate);
  emscripten::function("wavSavePlan", &bindWavSavePlan);
  emscripten::function("oggSave", &writer<oggSave>);
  emscripten::function("aiffSavePlan", &bindAiffSavePlan);
  emscripten::function("flacSavePlan", &bindFlacSavePlan);
  emscripten::function("toFLAC", &converter<toFLAC>);
  emscripten::function("toAIFF", &converter<toAIFF>);
  emscripten::function("aiffDecode", &bindAiffDecode);
  emscripten::function("crc", &bindCrc);
  emscripten::function("savePlan", &bindSavePlan);
  emscripten::function("savedMeta", &bindSavedMeta);
  emscripten::function("extension", &bindExtension);
}

}  // namespace sorvinta::wasm

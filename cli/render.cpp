// Both commands take the file's loop (for WAV the first loop record) and its decoded audio, and
// copy whole runs of frames: the intro [0, start), the loop body [start, end) as often as asked,
// then for a fade the body again from its start with the editor's fade-out gains. A WAV or FLAC
// output at the source's bit depth holds the source's samples exactly at every seam; Ogg output
// is re-encoded, so its seams are exact in length but not in value.
#include "cli/render.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "cli/batch.h"
#include "cli/convert.h"
#include "cli/decode.h"
#include "cli/files.h"
#include "core/convert/convert.h"
#include "core/dispatch.h"
#include "core/edit/edit.h"
#include "core/error.h"
#include "core/formats/aiff.h"
#include "core/formats/flac.h"

namespace sorvinta::cli {
namespace {

using json = nlohmann::ordered_json;
using Planes = std::vector<std::vector<float>>;

struct Output {
  std::string format;  // "WAV", "FLAC" or "OGG"
  std::optional<int> bits;
  float quality = 6;
};

struct Source {
  Meta meta;
  Planes planes;
  Loop loop;
};

Source load(const std::string& path) {
  const Bytes bytes = readFile(path);
  Source s;
  s.meta = audioMeta(bytes);
  DecodedAudio audio = decodeAudio(path, bytes, s.meta);
  s.planes = std::move(audio.channels);
  if (s.planes.empty()) fail("デコード結果が一致しないか非対応チャンネル");
  // The decoder's length is the file's (for MP3 the core gives none without decoding).
  s.meta.frames = int64_t(s.planes[0].size());
  s.meta.rate = audio.rate;
  if (!s.meta.loop) fail("the file has no loop");
  s.loop = *s.meta.loop;
  if (!valid(s.meta.kind, s.meta.frames, s.loop) || s.loop.end > s.meta.frames)
    fail("the file's loop does not fit its " + std::to_string(s.meta.frames) + " frames");
  return s;
}

std::string formatOf(const std::string& to) {
  std::string up;
  for (char c : to) up.push_back(char(std::toupper(static_cast<unsigned char>(c))));
  if (up != "WAV" && up != "FLAC" && up != "OGG") throw Usage{"--to is wav, flac or ogg"};
  return up;
}

// The source's depth where the target holds it; floats stay floats in WAV and become 24 bits
// in FLAC, which holds integers only.
int bitsFor(const Meta& m, const Output& o) {
  if (o.format == "OGG") return 32;
  if (o.bits) {
    if (o.format == "FLAC" && *o.bits == 32) throw Usage{"FLAC holds 16 or 24 bits"};
    return *o.bits;
  }
  const bool integer = (m.kind == "WAV" || m.kind == "AIFF" || m.kind == "FLAC") && m.bits > 0 && m.bits <= 24;
  if (integer) return m.bits <= 16 ? 16 : 24;
  return o.format == "FLAC" ? 24 : 32;
}

// The file of one part; `loop` goes into its loop metadata.
Bytes encodePart(const Meta& source, const Planes& planes, const Output& o, const std::optional<Loop>& loop) {
  const auto frames = int64_t(planes[0].size());
  Meta m = source;
  m.frames = frames;
  const ExportPlan plan = exportPlan(m, o.format, 0, bitsFor(source, o), 0);
  std::vector<Loop> loops;
  if (loop) loops.push_back(*loop);
  if (o.format == "OGG")
    return encFinish(vorbisEncode(planes, m.rate, o.quality), frames, m.rate, loop, loop ? loop->tag : "length");
  AudioView view;
  view.rate = m.rate;
  view.frames = frames;
  for (const auto& c : planes) view.channels.emplace_back(c);
  Bytes wav = exportWav(view, frames, plan.bits, loops);
  return o.format == "FLAC" ? toFLAC(wav) : wav;
}

// Frames [from, to) of every channel appended to `out`, each sample times `gain(i)` where given.
void copyRun(const Planes& in, Planes& out, int64_t from, int64_t to) {
  for (size_t c = 0; c < in.size(); ++c) out[c].insert(out[c].end(), in[c].begin() + from, in[c].begin() + to);
}

double secondsArg(const std::string& option, const std::string& text) {
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v) || v < 0)
    throw Usage{option + " needs a number of seconds, not \"" + text + "\""};
  return v;
}

int64_t countArg(const std::string& option, const std::string& text) {
  int64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || v < 0)
    throw Usage{option + " needs a whole number, not \"" + text + "\""};
  return v;
}

// The options both commands share; returns false for an option it does not know.
bool outputOption(const std::vector<std::string>& args, size_t& i, Output& o) {
  const std::string& a = args[i];
  if (a != "--to" && a != "--bits" && a != "--quality") return false;
  if (i + 1 >= args.size()) throw Usage{a + " needs a value"};
  const std::string& v = args[++i];
  if (a == "--to") {
    o.format = formatOf(v);
  } else if (a == "--bits") {
    const int64_t b = countArg(a, v);
    if (b != 16 && b != 24 && b != 32) throw Usage{"--bits is 16, 24 or 32"};
    o.bits = int(b);
  } else {
    const double q = secondsArg(a, v);
    if (q > 10) throw Usage{"--quality is 0 to 10"};
    o.quality = float(q);
  }
  return true;
}

std::string extensionOf(const Output& o) { return o.format == "WAV" ? ".wav" : o.format == "FLAC" ? ".flac" : ".ogg"; }

void print(const json& j) { std::cout << j.dump(-1, ' ', false, json::error_handler_t::replace) << '\n'; }

}  // namespace

int render(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "--help") {
    std::cout << "usage: sorvinta-cli render FILE OUT --loops N [--fade S] [--curve linear|slow|fast|smooth|sine]\n"
                 "                    [--to wav|flac|ogg] [--bits 16|24|32] [--quality 0..10]\n"
                 "  The intro, N passes of the loop and an optional fade-out over S seconds of the loop\n"
                 "  played on, as one new file OUT (never replaced). The format follows OUT's extension\n"
                 "  unless --to is given; WAV and FLAC keep the source's samples exactly.\n";
    return 0;
  }
  if (args.size() < 2) throw Usage{"render needs FILE and OUT"};
  const std::string& in = args[0];
  const std::string& out = args[1];
  Output o;
  std::optional<int64_t> passes;
  double fade = 0;
  std::string curve = "linear";
  for (size_t i = 2; i < args.size(); ++i) {
    if (outputOption(args, i, o)) continue;
    const std::string& a = args[i];
    if (i + 1 >= args.size()) throw Usage{a + " needs a value"};
    const std::string& v = args[++i];
    if (a == "--loops")
      passes = countArg(a, v);
    else if (a == "--fade")
      fade = secondsArg(a, v);
    else if (a == "--curve") {
      curve = v;
      try {
        (void)fadeCurve(curve);
      } catch (const Error&) {
        throw Usage{"--curve is linear, slow, fast, smooth or sine"};
      }
    } else
      throw Usage{"unknown option " + a};
  }
  if (!passes || *passes < 1) throw Usage{"render needs --loops N, at least 1"};
  if (o.format.empty()) {
    const std::string ext = std::filesystem::path(out).extension().string();
    try {
      o.format = formatOf(ext.empty() ? "" : ext.substr(1) == "oga" ? "ogg" : ext.substr(1));
    } catch (const Usage&) {
      throw Usage{"render needs --to wav, flac or ogg (OUT's extension does not say)"};
    }
  }
  try {
    const Source s = load(in);
    const int64_t a = s.loop.start, b = s.loop.end, length = b - a;
    const auto fadeFrames = int64_t(std::llround(fade * double(s.meta.rate)));
    // Every limit before the long buffer is made.
    Meta whole = s.meta;
    whole.frames = a + *passes * length + fadeFrames;
    (void)exportPlan(whole, o.format, 0, bitsFor(s.meta, o), 0);
    Planes planes(s.planes.size());
    for (auto& c : planes) c.reserve(size_t(whole.frames));
    copyRun(s.planes, planes, 0, a);
    for (int64_t k = 0; k < *passes; ++k) copyRun(s.planes, planes, a, b);
    // The fade-out of the editor's edit: gain fadeGain(1 − t) with t from 0 at the first faded
    // frame to 1 at the last, over the loop played on from its start.
    const Curve shape = fadeCurve(curve);
    for (int64_t i = 0; i < fadeFrames; ++i) {
      const double t = double(i) / double(std::max<int64_t>(1, fadeFrames - 1));
      const double g = fadeFrames == 1 ? 0.0 : fadeGain(1 - t, shape);
      const int64_t at = a + i % length;
      for (size_t c = 0; c < planes.size(); ++c) planes[c].push_back(float(double(s.planes[c][size_t(at)]) * g));
    }
    const Bytes bytes = encodePart(s.meta, planes, o, std::nullopt);
    createFile(out, bytes);
    print({{"name", in},
           {"out", out},
           {"format", o.format},
           {"frames", whole.frames},
           {"intro", a},
           {"loopLength", length},
           {"loops", *passes},
           {"fadeFrames", fadeFrames}});
  } catch (const Error& e) {
    reportFailure(in, e.what());
    return 1;
  }
  return 0;
}

int split(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "--help") {
    std::cout << "usage: sorvinta-cli split FILE OUTDIR [--to wav|flac|ogg] [--bits 16|24|32] [--quality 0..10]\n"
                 "  The intro [0, IN) and the loop body [IN, OUT) as two new files in OUTDIR,\n"
                 "  NAME-intro and NAME-loop (the body's loop spans the whole file). Played back to back\n"
                 "  they are the file's start and first pass. Neither file is ever replaced. The\n"
                 "  format is FLAC for a FLAC source, else WAV, unless --to is given.\n";
    return 0;
  }
  if (args.size() < 2) throw Usage{"split needs FILE and OUTDIR"};
  const std::string& in = args[0];
  const std::string& dir = args[1];
  Output o;
  for (size_t i = 2; i < args.size(); ++i)
    if (!outputOption(args, i, o)) throw Usage{"unknown option " + args[i]};
  try {
    const Source s = load(in);
    if (o.format.empty()) o.format = s.meta.kind == "FLAC" ? "FLAC" : "WAV";
    if (s.loop.start == 0) fail("the loop starts at frame 0: there is no intro to split off");
    if (!std::filesystem::is_directory(dir)) fail(dir + " is not a folder");
    const std::string stem = std::filesystem::path(baseName(in)).stem().string();
    const std::string introPath = (std::filesystem::path(dir) / (stem + "-intro" + extensionOf(o))).string();
    const std::string loopPath = (std::filesystem::path(dir) / (stem + "-loop" + extensionOf(o))).string();
    Planes intro(s.planes.size()), body(s.planes.size());
    copyRun(s.planes, intro, 0, s.loop.start);
    copyRun(s.planes, body, s.loop.start, s.loop.end);
    Loop whole = s.loop;
    whole.start = 0;
    whole.end = s.loop.end - s.loop.start;
    if (!isCount(s.meta.kind)) whole.count = 0;
    const Bytes introBytes = encodePart(s.meta, intro, o, std::nullopt);
    const Bytes loopBytes = encodePart(s.meta, body, o, whole);
    createFile(introPath, introBytes);
    try {
      createFile(loopPath, loopBytes);
    } catch (const Error&) {
      std::filesystem::remove(introPath);  // our own file of a moment ago: no half a split
      throw;
    }
    print({{"name", in},
           {"intro", introPath},
           {"introFrames", s.loop.start},
           {"loop", loopPath},
           {"loopFrames", whole.end}});
  } catch (const Error& e) {
    reportFailure(in, e.what());
    return 1;
  }
  return 0;
}

}  // namespace sorvinta::cli

// The audio comes from the same decoders as convert's (cli/decode.h). Positions are frames of
// the decoded audio, which for these decoders are the file's own frames (nothing is resampled).
#include "cli/analysis.h"

#include <charconv>
#include <cmath>
#include <iostream>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>

#include "cli/batch.h"
#include "cli/convert.h"
#include "cli/decode.h"
#include "cli/files.h"
#include "cli/language.h"
#include "cli/loop_write.h"
#include "core/analysis/detect.h"
#include "core/analysis/loudness.h"
#include "core/convert/convert.h"
#include "core/dispatch.h"
#include "core/error.h"
#include "core/formats/aiff.h"

namespace sorvinta::cli {
namespace {

using json = nlohmann::ordered_json;

// The samples are kept one vector per channel, and rate is a double because every caller divides
// frames by it to get seconds.
struct Decoded {
  Meta meta;
  std::vector<std::vector<float>> channels;
  double rate = 0;
  // Builds a new list on each call, in the order of channels, so callers keep one result in a
  // local and use it for the whole analysis.
  std::vector<Channel> views() const {
    std::vector<Channel> v;
    for (const auto& c : channels) v.emplace_back(c);
    return v;
  }
};

// Reads the metadata first because decodeAudio takes it as an argument. The file's bytes are
// dropped on return, so this suits loudness, which only measures; findLoop repeats the steps
// itself because --apply needs the bytes again. Errors pass through to the caller.
Decoded decode(const std::string& path) {
  Decoded d;
  const Bytes bytes = readFile(path);
  d.meta = audioMeta(bytes);
  DecodedAudio audio = decodeAudio(path, bytes, d.meta);
  d.channels = std::move(audio.channels);
  d.rate = double(audio.rate);
  return d;
}

// from_chars stops at the first character it can't use, so the end pointer must reach the end of
// the text: "2s" is refused rather than read as 2. It also accepts "inf" and "nan", which the
// isfinite test turns away.
double numberArg(const std::string& option, const std::string& text) {
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v))
    throw Usage{option + " needs a number, not \"" + text + "\""};
  return v;
}

// Same whole-text rule as numberArg: "1.5" stops at the point and is refused, and a value too
// large for 64 bits fails through r.ec. A minus sign passes, so limits on the number are up to the
// caller.
int64_t frameArg(const std::string& option, const std::string& text) {
  int64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
    throw Usage{option + " needs a whole number of frames, not \"" + text + "\""};
  return v;
}

// Half the duration floored to 0.1 s and capped at 2 s, and the duration rounded to 0.1 s: the
// search dialog's bounds when it opens.
double defaultMin(double seconds) { return std::min(2.0, std::max(0.1, std::floor(seconds * 5) / 10)); }
// For 3.14 s the upper bound is 3.1 and the lower 1.5 (15.7 floored to 15, then divided by 10).
// The 0.1 floor keeps both bounds above zero for very short or empty audio.
double defaultMax(double seconds) { return std::max(0.1, std::round(seconds * 10) / 10); }

}  // namespace

int findLoop(const std::vector<std::string>& args) {
  std::vector<std::string> paths;
  std::string modeName = "song", precisionName = "normal";
  std::optional<double> minSec, maxSec, bpm, beats, bars;
  std::optional<int64_t> lo, hi, start, end, apply;
  bool intro = true, dryRun = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i onto the value, so the loop's own ++i then steps past it. The reference a still
    // names the option, which keeps error messages right. The next argument is taken whatever it
    // looks like, even if it starts with "--".
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw Usage{a + " needs a value"};
      return args[++i];
    };
    if (a == "--help") {
      std::cout
          << "usage: sorvinta-cli find-loop FILE... [--mode song|all|range|opt|fixstart|fixend|tail|beat]\n"
             "           [--min S] [--max S] [--precision normal|fast|high] [--no-intro] [--lo F --hi F]\n"
             "           [--start F --end F] [--bpm B [--beats N] --bars K] [--apply N [--dry-run]]\n"
             "  The editor's automatic loop search on each file: one JSON line per file with up to\n"
             "  8 candidates, best first, and the mode in \"mode\". The default mode, song, looks for\n"
             "  the piece's own cycle (or the whole file when its end runs on into its start).\n"
             "  --apply N writes candidate N (from 1) as the file's loop by the safe overwrite;\n"
             "  --dry-run only tells what would change.\n";
      return 0;
    }
    if (a == "--mode")
      modeName = value();
    else if (a == "--precision")
      precisionName = value();
    else if (a == "--min")
      minSec = numberArg(a, value());
    else if (a == "--max")
      maxSec = numberArg(a, value());
    else if (a == "--no-intro")
      intro = false;
    else if (a == "--lo")
      lo = frameArg(a, value());
    else if (a == "--hi")
      hi = frameArg(a, value());
    else if (a == "--start")
      start = frameArg(a, value());
    else if (a == "--end")
      end = frameArg(a, value());
    else if (a == "--bpm")
      bpm = numberArg(a, value());
    else if (a == "--beats")
      beats = numberArg(a, value());
    else if (a == "--bars")
      bars = numberArg(a, value());
    else if (a == "--apply")
      apply = frameArg(a, value());
    else if (a == "--dry-run")
      dryRun = true;
    else if (a.starts_with("--"))
      throw Usage{"unknown option " + a};
    else
      paths.push_back(a);
  }
  // These combination checks all run before the first file is opened, so a usage error can't leave
  // some files already changed by --apply.
  if (paths.empty()) throw Usage{"find-loop needs a FILE"};
  const auto mode = detectModeOf(modeName);
  if (!mode) throw Usage{"--mode is song, all, range, opt, fixstart, fixend, tail or beat"};
  const auto precision = detectPrecisionOf(precisionName);
  if (!precision) throw Usage{"--precision is normal, fast or high"};
  if (start.has_value() != end.has_value()) throw Usage{"--start and --end go together"};
  if (*mode == DetectMode::range && !(lo && hi)) throw Usage{"--mode range needs --lo and --hi"};
  if (*mode == DetectMode::beat && !(bpm && bars)) throw Usage{"--mode beat needs --bpm and --bars"};
  if (apply && (*apply < 1 || *apply > 8)) throw Usage{"--apply takes a candidate number from 1 to 8"};
  if (dryRun && !apply) throw Usage{"--dry-run goes with --apply"};
  if (*mode == DetectMode::beat && !(60 / *bpm * beats.value_or(4) * *bars > 0))
    throw Usage{"--bpm, --beats and --bars must be above 0"};

  // Turns to 1 when a file fails or lacks the requested candidate; the remaining files are still
  // processed.
  int status = 0;
  ProgressLine progress("find-loop", paths.size());
  for (const std::string& path : paths) {
    try {
      // Kept for the whole pass: loopBytes builds the new file from these bytes, and the result is
      // compared with them before anything is written.
      const Bytes bytes = readFile(path);
      Decoded d;
      d.meta = audioMeta(bytes);
      {
        // The inner block ends the life of audio before the search starts; only the moved channels
        // and the rate live on.
        DecodedAudio audio = decodeAudio(path, bytes, d.meta);
        d.channels = std::move(audio.channels);
        d.rate = double(audio.rate);
      }
      const auto views = d.views();
      const auto frames = int64_t(views.empty() ? 0 : views[0].size());
      const double seconds = d.rate > 0 ? double(frames) / d.rate : 0;
      DetectInput in;
      in.channels = views;
      in.rate = d.rate;
      // The optionals can be dereferenced because range mode without both was refused above. In
      // the other modes --lo and --hi have no effect.
      in.lo = *mode == DetectMode::range ? *lo : 0;
      in.hi = *mode == DetectMode::range ? *hi : frames;
      in.minSec = minSec.value_or(defaultMin(seconds));
      in.maxSec = maxSec.value_or(defaultMax(seconds));
      in.mode = *mode;
      in.precision = *precision;
      in.intro = intro;
      // A loop given by --start and --end takes precedence over the one stored in the file.
      // Testing start alone is enough, since the two were checked to come together.
      if (start)
        in.existing = LoopRange{*start, *end};
      else if (d.meta.loop)
        in.existing = LoopRange{d.meta.loop->start, d.meta.loop->end};
      if (*mode == DetectMode::opt && in.existing) {
        // As the dialog does: lengths within 4096 frames of the loop's.
        const double len = double(in.existing->end - in.existing->start);
        // A loop of 44100 frames at 44100 Hz gives about 0.907 to 1.093 s. Loops of 4096 frames or
        // fewer would give a bound of zero or less, hence the 0.001 floor. Explicit --min and
        // --max still win.
        in.minSec = minSec.value_or(std::max(0.001, (len - 4096) / d.rate));
        in.maxSec = maxSec.value_or((len + 4096) / d.rate);
      }
      if (*mode == DetectMode::beat) {
        const double duration = 60 / *bpm * beats.value_or(4) * *bars;
        // The length follows from the tempo, so --min and --max are overridden here. 120 BPM with
        // 8 bars and the default 4 beats lasts 0.5 * 4 * 8 = 16 s, searched from 15.95 to 16.05 s.
        in.minSec = std::max(0.001, duration - 0.05);
        in.maxSec = duration + 0.05;
      }
      Progress searchProgress;
      // A search that returns no value is treated like one that found nothing: the line has an
      // empty candidate list and the status stays as it was.
      const auto out = detect(in, searchProgress).value_or(std::vector<Candidate>{});
      json list = json::array();
      for (const Candidate& c : out)
        list.push_back({{"start", c.start},
                        {"end", c.end},
                        {"seconds", double(c.end - c.start) / d.rate},
                        {"score", std::round(c.score * 10) / 10},
                        {"cost", c.cost}});
      // minSec and maxSec are the bounds actually searched, after the opt and beat adjustments,
      // not the options as typed.
      json j = {{"name", path},        {"mode", modeName},    {"rate", d.rate},    {"frames", frames},
                {"minSec", in.minSec}, {"maxSec", in.maxSec}, {"candidates", list}};
      if (apply) {
        // The candidate becomes the loop as the dialog's "ループに設定" makes it: the form's loop
        // with the file's other loop fields carried. Decoded frames are the file's own frames.
        if (size_t(*apply) > out.size()) {
          // The number was checked to be 1 to 8, but the search may return fewer candidates. The
          // line is still printed with the list, and only the exit status marks the failure.
          j["applied"] = nullptr;
          j["reason"] = "no candidate " + std::to_string(*apply);
          status = 1;
        } else {
          const Candidate& c = out[size_t(*apply - 1)];
          const Loop loop = formLoop(d.meta, c.start, c.end);
          const Bytes written = loopBytes(d.meta, bytes, loop);
          json applied = {{"from", d.meta.loop ? loopJson(d.meta, *d.meta.loop) : json(nullptr)},
                          {"to", loopJson(d.meta, loop)}};
          // Identical bytes mean the file already holds this loop, so it is left untouched.
          if (written == bytes)
            applied["written"] = false;
          else
            applyInPlace(path, bytes, written, dryRun, applied);
          // Copied in last, because applied may still gain fields in the branches above.
          j["applied"] = applied;
        }
      }
      // A path need not be valid UTF-8, and dump would by default throw an exception that neither
      // handler below catches; replace substitutes the bad bytes instead. Printing comes after the
      // write, so a failed write gives a failure report and no result line.
      std::cout << j.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
    } catch (const Error& e) {
      reportFailure(path, e.what());
      status = 1;
    } catch (const std::bad_alloc&) {
      reportFailure(path, "not enough memory to decode the file");
      status = 1;
    }
    std::cout.flush();
    // Outside the try, so failed files count towards the progress too.
    progress.step();
  }
  return status;
}

// Every argument is taken as a path. Unlike findLoop, failures are reported as a JSON line on
// standard output, so each file yields one line either way.
int loudness(const std::vector<std::string>& args) {
  if (args.empty()) throw Usage{"loudness needs at least one FILE"};
  int status = 0;
  for (const std::string& path : args) {
    json j = {{"name", path}};
    try {
      const Decoded d = decode(path);
      const auto views = d.views();
      const PeakReport peak = peakAnalysis(views);
      const auto lufs = intLoud(views, d.rate);
      // JSON has no −∞: a level that cannot be given is null, with the reason beside it.
      if (lufs && std::isfinite(*lufs))
        j["lufs"] = *lufs;
      else {
        j["lufs"] = nullptr;
        // intLoud has two ways of giving no level: a non-finite value, when no block passes the
        // gate, and an empty result, when the audio is too short.
        j["lufsNote"] = lufs ? "every block below the absolute gate" : "shorter than 400 ms";
      }
      j["peak"] = peak.peak;
      // A peak of 0.5 gives about -6.02 dB. Silence has no finite logarithm, so it becomes null.
      j["peakDb"] = peak.peak > 0 ? json(20 * std::log10(peak.peak)) : json(nullptr);
      j["clipped"] = peak.clipped;
    } catch (const Error& e) {
      // Replaces the whole object, so no measurements set before the failure remain beside the
      // error.
      j = {{"name", path}, {"error", spoken(e.what())}};
      status = 1;
    } catch (const std::bad_alloc&) {
      j = {{"name", path}, {"error", spoken("not enough memory to decode the file")}};
      status = 1;
    }
    std::cout << j.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
  }
  std::cout.flush();
  return status;
}

}  // namespace sorvinta::cli

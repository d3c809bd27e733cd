// sorvinta-cli: the audio core from the command line.
//
//   sorvinta-cli info FILE...
//       One JSON object per line and file: name, kind, rate, channels, frames, bits, loop (with
//       "valid"), for WAV every loop record in "loops"; {"name", "error"} for a file the readers
//       refuse. MP3 lengths come from decoding with libmpg123 ("framesFrom").
//   sorvinta-cli write-loop IN OUT --start S --end E [--count C] [--tag length|end|both]
//   sorvinta-cli write-loop IN OUT --remove
//       Writes IN with the loop set (or removed) into the new file OUT, through the same writers
//       the editor uses; OUT must not exist. The loop's type, and for WAV its count, are carried
//       from IN's loop unless given.
//   sorvinta-cli convert IN OUT --to wav|aiff|flac|ogg [--bits 16|24|32] [--rate HZ]
//                [--channels 1|2] [--quality 0..10]
//       Exports IN's audio with its loops (at the new rate's frames) into the new file OUT, as the
//       editor's conversion does; OUT must not exist.
//   sorvinta-cli find-loop FILE [--mode …] [--min S] [--max S] [--precision …] [--no-intro] …
//       The automatic loop search on the decoded audio: one JSON object with up to 8 candidates
//       (start, end exclusive, seconds, score), best first. "opt", "fixstart" and "fixend" start
//       from the file's loop unless --start and --end are given.
//   sorvinta-cli loudness FILE...
//       One JSON object per line: integrated loudness ("lufs", null below 400 ms or the gate),
//       sample peak, its dBFS and the count of samples at or past full scale.
//
// Exit status: 0 done; 1 a file was refused (message on standard error; for info, in its
// line); 2 a usage error.
#include <charconv>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/analysis.h"
#include "cli/convert.h"
#include "cli/files.h"
#include "cli/mp3_decode.h"
#include "core/dispatch.h"
#include "core/error.h"
#include "core/formats/mp3.h"
#include "core/loop.h"

namespace {

using namespace sorvinta;
using json = nlohmann::ordered_json;

const char* const kUsage =
    "usage: sorvinta-cli info FILE...\n"
    "       sorvinta-cli write-loop IN OUT --start S --end E [--count C] [--tag length|end|both]\n"
    "       sorvinta-cli write-loop IN OUT --remove\n"
    "       sorvinta-cli convert IN OUT --to wav|aiff|flac|ogg [--bits 16|24|32] [--rate HZ]\n"
    "                    [--channels 1|2] [--quality 0..10]\n"
    "       sorvinta-cli find-loop FILE [--mode all|range|opt|fixstart|fixend|tail|beat] [--min S]\n"
    "                    [--max S] [--precision normal|fast|high] [--no-intro] [--lo F --hi F]\n"
    "                    [--start F --end F] [--bpm B [--beats N] --bars K]\n"
    "       sorvinta-cli loudness FILE...\n";

struct UsageError {
  std::string message;
};

json loopJson(const Meta& m, const Loop& l) {
  json j = {{"start", l.start}, {"end", l.end}, {"count", l.count}};
  if (m.kind == "OGG" || m.kind == "FLAC" || m.kind == "MP3") j["tag"] = l.tag;
  if (m.kind == "WAV" || m.kind == "AIFF") j["type"] = l.type;
  if (m.kind == "WAV") j["multi"] = l.multi;
  j["valid"] = valid(m.kind, m.frames, l);
  return j;
}

json info(const std::string& path) {
  json j = {{"name", path}};
  try {
    Bytes bytes = cli::readFile(path);
    Meta m = audioMeta(bytes);
    if (m.kind == "MP3") {
      // The core reads the tag and first header; the length needs a decoder.
      cli::Decoded d = cli::mp3Decode(bytes);
      m.frames = d.frames;
      m.rate = d.rate;
      m.channels = d.channels;
      m.bitrate = mp3Bitrate(m, bytes.size());
    }
    j["kind"] = m.kind;
    j["rate"] = m.rate;
    j["channels"] = m.channels;
    j["frames"] = m.frames;
    if (m.kind == "OGG" || m.kind == "MP3")
      j["bits"] = m.bitrate;
    else
      j["bits"] = m.bits;
    if (m.kind == "MP3") j["framesFrom"] = "libmpg123";
    if (m.kind == "AIFF") {
      j["container"] = m.container;
      j["codec"] = m.codec;
    }
    j["loop"] = m.loop ? loopJson(m, *m.loop) : json(nullptr);
    if (m.kind == "WAV") {
      json loops = json::array();
      for (const Loop& l : m.loops)
        loops.push_back({{"start", l.start},
                         {"end", l.end},
                         {"count", l.count},
                         {"type", l.type},
                         {"cue", l.cue},
                         {"fraction", l.fraction},
                         {"valid", valid(m.kind, m.frames, l)}});
      j["loops"] = loops;
    }
  } catch (const Error& e) {
    j = {{"name", path}, {"error", e.what()}};
  }
  return j;
}

int64_t integerArg(const std::string& option, const std::string& text) {
  int64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
    throw UsageError{option + " needs a whole number of frames, not \"" + text + "\""};
  return v;
}

int writeLoop(const std::vector<std::string>& args) {
  if (args.size() < 2) throw UsageError{"write-loop needs IN and OUT"};
  const std::string& in = args[0];
  const std::string& out = args[1];
  std::optional<int64_t> start, end, count;
  std::optional<std::string> tag;
  bool remove = false;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
      return args[++i];
    };
    if (a == "--start")
      start = integerArg(a, value());
    else if (a == "--end")
      end = integerArg(a, value());
    else if (a == "--count")
      count = integerArg(a, value());
    else if (a == "--tag") {
      tag = value();
      if (*tag != "length" && *tag != "end" && *tag != "both")
        throw UsageError{"--tag is length, end or both"};
    } else if (a == "--remove")
      remove = true;
    else
      throw UsageError{"unknown option " + a};
  }
  if (remove && (start || end || count || tag)) throw UsageError{"--remove takes no loop options"};
  if (!remove && (!start || !end)) throw UsageError{"write-loop needs --start and --end, or --remove"};

  try {
    Bytes bytes = cli::readFile(in);
    Meta m = audioMeta(bytes);
    std::optional<Loop> loop;
    if (!remove) {
      if (count && !isCount(m.kind)) throw UsageError{"--count applies to WAV files only"};
      Loop l = m.loop.value_or(Loop{});
      l.start = *start;
      l.end = *end;
      l.count = isCount(m.kind) ? count.value_or(m.loop ? m.loop->count : 0) : 0;
      l.tag = tag.value_or(m.loop ? m.loop->tag : "length");
      // The Ogg writer trusts its caller (the editor checks first), so check here.
      if (m.kind == "OGG" && !valid(m.kind, m.frames, l)) fail("不正な OGG ループ");
      loop = l;
    }
    Bytes written = saveBytes(m.kind, bytes, loop);
    // Read what was produced before it reaches the disk: it must parse and carry the loop.
    Meta back = savedMeta(written, m.kind);
    bool same = back.loop.has_value() == loop.has_value() &&
                (!loop || (back.loop->start == loop->start && back.loop->end == loop->end));
    if (!same) fail("written loop does not read back");
    cli::createFile(out, written);
  } catch (const Error& e) {
    std::cerr << "sorvinta-cli: " << e.what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.empty()) throw UsageError{""};
    std::string command = args[0];
    args.erase(args.begin());
    if (command == "info") {
      if (args.empty()) throw UsageError{"info needs at least one FILE"};
      int status = 0;
      for (const std::string& path : args) {
        json j = info(path);
        if (j.contains("error")) status = 1;
        std::cout << j.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
      }
      std::cout.flush();
      return status;
    }
    if (command == "write-loop") return writeLoop(args);
    if (command == "convert") {
      try {
        return cli::convert(args);
      } catch (const cli::Usage& u) {
        throw UsageError{u.message};
      }
    }
    if (command == "find-loop" || command == "loudness") {
      try {
        return command == "find-loop" ? cli::findLoop(args) : cli::loudness(args);
      } catch (const cli::Usage& u) {
        throw UsageError{u.message};
      }
    }
    if (command == "--help" || command == "help") {
      std::cout << kUsage;
      return 0;
    }
    throw UsageError{"unknown command " + command};
  } catch (const UsageError& e) {
    if (!e.message.empty()) std::cerr << "sorvinta-cli: " << e.message << '\n';
    std::cerr << kUsage;
    return 2;
  }
}

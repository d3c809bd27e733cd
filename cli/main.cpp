// sorvinta-cli: the audio core from the command line.
//
//   sorvinta-cli info FILE...
//       One JSON object per line and file: name, kind, rate, channels, frames, bits, loop (with
//       "valid"), for WAV every loop record in "loops"; {"name", "error"} for a file the readers
//       refuse. MP3 lengths come from decoding with libmpg123 ("framesFrom"). "players": for the
//       stored loop, which common players and libraries would loop it as meant, and what each reads.
//   sorvinta-cli write-loop IN OUT --start S --end E [--count C] [--tag length|end|both]
//   sorvinta-cli write-loop IN OUT --remove
//   sorvinta-cli write-loop FILE --in-place [--dry-run] (--start S --end E … | --remove)
//       Writes IN with the loop set (or removed) into the new file OUT, through the same writers
//       the editor uses; OUT must not exist. The loop's type, and for WAV its count, are carried
//       from IN's loop unless given. --in-place overwrites FILE by the editor's safe overwrite.
//   sorvinta-cli convert IN OUT --to wav|aiff|flac|ogg [--bits 16|24|32] [--rate HZ]
//                [--channels 1|2] [--quality 0..10]
//       Exports IN's audio with its loops (at the new rate's frames) into the new file OUT, as the
//       editor's conversion does; OUT must not exist.
//   sorvinta-cli find-loop FILE... [--mode …] [--min S] [--max S] [--precision …] [--no-intro] …
//                [--apply N [--dry-run]]
//       The automatic loop search on the decoded audio: one JSON object per file with up to 8
//       candidates (start, end exclusive, seconds, score), best first. "opt", "fixstart" and
//       "fixend" start from the file's loop unless --start and --end are given. --apply writes
//       candidate N as the loop, in place by the safe overwrite.
//   sorvinta-cli report DIR|FILE...
//       The loop report CSV of every audio file found (folders walked, path order).
//   sorvinta-cli import-loops REPORT.csv [--dir DIR] [--dry-run]
//       The report's loops written back into the files it names, in place.
//   sorvinta-cli render FILE OUT --loops N [--fade S] [--to wav|flac|ogg]
//   sorvinta-cli split FILE OUTDIR [--to wav|flac|ogg]
//       The intro and N passes of the loop (and a fade-out) as one new file; the intro and the
//       loop body as two. Every command takes --help.
//   sorvinta-cli loudness FILE...
//       One JSON object per line: integrated loudness ("lufs", null below 400 ms or the gate),
//       sample peak, its dBFS and the count of samples at or past full scale.
//
// Files are read as the editor reads them: regular files only, opened without waiting (a FIFO is
// refused, not waited on) and without following a final link, at most the editor's read limit.
// Long jobs show their progress on standard error. Exit status: 0 done; 1 a file was refused (message on
// standard error; for info, in its line); 2 a usage error.
#include <charconv>
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/analysis.h"
#include "cli/convert.h"
#include "cli/decode.h"
#include "cli/files.h"
#include "cli/language.h"
#include "cli/loop_write.h"
#include "cli/render.h"
#include "cli/report.h"
#include "core/dispatch.h"
#include "core/error.h"
#include "core/formats/mp3.h"
#include "core/loop.h"
#include "core/players.h"

namespace {

using namespace sorvinta;
using json = nlohmann::ordered_json;

const char* const kUsage =
    "usage: sorvinta-cli info FILE...\n"
    "       sorvinta-cli write-loop IN OUT --start S --end E [--count C] [--tag length|end|both]\n"
    "       sorvinta-cli write-loop IN OUT --remove\n"
    "       sorvinta-cli write-loop FILE --in-place [--dry-run] (--start S --end E ... | --remove)\n"
    "       sorvinta-cli convert IN OUT --to wav|aiff|flac|ogg [--bits 16|24|32] [--rate HZ]\n"
    "                    [--channels 1|2] [--quality 0..10]\n"
    "       sorvinta-cli find-loop FILE... [--mode song|all|range|opt|fixstart|fixend|tail|beat]\n"
    "                    [--min S] [--max S] [--precision normal|fast|high] [--no-intro] [--lo F --hi F]\n"
    "                    [--start F --end F] [--bpm B [--beats N] --bars K] [--apply N [--dry-run]]\n"
    "       sorvinta-cli loudness FILE...\n"
    "       sorvinta-cli report DIR|FILE...\n"
    "       sorvinta-cli import-loops REPORT.csv [--dir DIR] [--dry-run]\n"
    "       sorvinta-cli render FILE OUT --loops N [--fade S] [--curve C] [--to wav|flac|ogg]\n"
    "       sorvinta-cli split FILE OUTDIR [--to wav|flac|ogg]\n"
    "       sorvinta-cli COMMAND --help\n";

const char* const kInfoUsage =
    "usage: sorvinta-cli info FILE...\n"
    "  One JSON object per line and file: name, kind, rate, channels, frames, bits, loop, and which\n"
    "  players would loop it as meant; {\"name\", \"error\"} for a file that cannot be read.\n"
    "  A file whose name begins with \"-\" follows \"--\".\n";

// --help asks for help wherever it stands among a command's arguments, up to a "--" after which
// every argument is a file name.
bool asksHelp(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--") return false;
    if (a == "--help") return true;
  }
  return false;
}

// The lines of kUsage that show `command`, as "usage:" lines of their own.
std::string commandUsage(const std::string& command) {
  std::string out, line;
  bool in = false;
  for (const char* c = kUsage; *c; ++c) {
    if (*c != '\n') {
      line += *c;
      continue;
    }
    const size_t at = line.find("sorvinta-cli ");
    const bool head = at != std::string::npos && at <= 7;
    if (head) in = line.compare(at + 13, command.size() + 1, command + " ") == 0;
    if (in) out += (head ? "usage: " + line.substr(at) : line) + '\n';
    line.clear();
  }
  return out;
}

struct UsageError {
  std::string message;
};

std::string text(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// info's line for one file, written as it is made: a WAV may hold millions of loop records, and a
// JSON value of them all would take many times the file's size. False when the file was refused.
bool info(const std::string& path, std::ostream& out) {
  json j = {{"name", path}};
  std::string head, tail;
  try {
    Bytes bytes = cli::readFile(path);
    Meta m = audioMeta(bytes);
    // The reader gives an MP3's tag and first header; the length needs the decoder.
    if (m.kind == "MP3") m = cli::mp3Decoded(bytes, m);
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
    j["loop"] = m.loop ? cli::loopJson(m, *m.loop) : json(nullptr);
    head = text(j);
    head.pop_back();  // the closing brace: "loops" and "players" follow
    json readers = json::array();
    for (const PlayerVerdict& p : players(m, bytes)) {
      json r = {{"name", p.name}, {"reads", p.reads}};
      r["loop"] = p.loop ? json{{"start", p.loop->start}, {"end", p.loop->end}} : json(nullptr);
      r["asMeant"] = p.asMeant;
      if (!p.note.empty()) r["note"] = p.note;
      readers.push_back(r);
    }
    tail = ",\"players\":" + text(readers) + "}";
    // Everything that can fail is done; the records go out one by one.
    out << head;
    if (m.kind == "WAV") {
      out << ",\"loops\":[";
      for (size_t i = 0; i < m.loops.size(); ++i) {
        const Loop& l = m.loops[i];
        out << (i ? "," : "")
            << text({{"start", l.start},
                     {"end", l.end},
                     {"count", l.count},
                     {"type", l.type},
                     {"cue", l.cue},
                     {"fraction", l.fraction},
                     {"valid", valid(m.kind, m.frames, l)}});
      }
      out << ']';
    }
  } catch (const Error& e) {
    out << text({{"name", path}, {"error", cli::spoken(e.what())}}) << '\n' << std::flush;
    return false;
  } catch (const std::bad_alloc&) {
    // The readers size nothing from a claimed count, but a file can still need more memory
    // than there is; that is this file's failure, and the others are still read.
    out << text({{"name", path}, {"error", cli::spoken("not enough memory to read the file")}}) << '\n'
        << std::flush;
    return false;
  }
  // Each line as soon as it is known: a later file cannot take it with it.
  out << tail << '\n' << std::flush;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.empty()) throw UsageError{""};
    std::string command = args[0];
    args.erase(args.begin());
    if (command == "info") {
      if (asksHelp(args)) {
        std::cout << kInfoUsage;
        return 0;
      }
      if (!args.empty() && args.front() == "--") args.erase(args.begin());
      if (args.empty()) throw UsageError{"info needs at least one FILE"};
      int status = 0;
      for (const std::string& path : args)
        if (!info(path, std::cout)) status = 1;
      return status;
    }
    using Command = int (*)(const std::vector<std::string>&);
    const std::pair<const char*, Command> commands[] = {
        {"write-loop", cli::writeLoop}, {"convert", cli::convert}, {"find-loop", cli::findLoop},
        {"loudness", cli::loudness},    {"report", cli::report},   {"import-loops", cli::importLoops},
        {"render", cli::render},        {"split", cli::split},
    };
    for (const auto& [name, run] : commands) {
      if (command != name) continue;
      try {
        // Given among other arguments, --help means what it means alone. A command without help
        // of its own shows its usage lines.
        if (asksHelp(args)) {
          try {
            return run({"--help"});
          } catch (const cli::Usage&) {
            std::cout << commandUsage(command);
            return 0;
          }
        }
        return run(args);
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
  } catch (const std::exception& e) {
    // Whatever was printed stays printed; the job ends as a refusal, not an abort.
    std::cout.flush();
    std::cerr << "sorvinta-cli: " << cli::spoken(e.what()) << '\n';
    return 1;
  }
}

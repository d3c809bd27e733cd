/*
 * Sets or removes a loop in an audio file's bytes and delivers the result as a new file or over
 * the source. For the command, the arguments are checked first, then the file is read, its
 * metadata shapes the new loop, and loopBytes builds the complete result in memory. Only a result
 * that has been parsed back goes on to createFile or applyInPlace, so a refusal before that point
 * leaves the disk as it was. A loop given to the command takes the fields it does not name from
 * the file's present loop.
 */
#include "cli/loop_write.h"

#include <sys/stat.h>

#include <charconv>
#include <iostream>

#include "cli/batch.h"
#include "cli/convert.h"
#include "cli/files.h"
#include "cli/inplace.h"
#include "core/dispatch.h"
#include "core/error.h"
#include "core/loop.h"
#include "service/files/commit.h"
#include "service/files/fs.h"
#include "sorvinta/facts.h"

namespace sorvinta::cli {

using json = nlohmann::ordered_json;

Loop formLoop(const Meta& meta, int64_t start, int64_t end, std::optional<int64_t> count,
              std::optional<std::string> tag) {
  Loop l = meta.loop.value_or(Loop{});
  l.start = start;
  l.end = end;
  // A given count wins over the stored one: with 3 stored and none given, 3 stays. Kinds that
  // store no count get 0 even when one is passed in.
  l.count = isCount(meta.kind) ? count.value_or(meta.loop ? meta.loop->count : 0) : 0;
  l.tag = tag.value_or(meta.loop ? meta.loop->tag : "length");
  if (!meta.loop) l.multi = 1;
  return l;
}

Bytes loopBytes(const Meta& meta, View bytes, const std::optional<Loop>& loop,
                const std::vector<Loop>* loops) {
  // Refused before any writer runs, for removal as well as for setting.
  if (meta.kind == "MP3") fail(std::string(facts::mp3Refusal::ja));
  // The Ogg writer trusts its caller (the editor's form checks first); the others refuse a loop
  // that does not fit with their own messages.
  if (meta.kind == "OGG" && !valid(meta.kind, meta.frames, loop)) fail("不正な OGG ループ");
  Bytes written = saveBytes(meta.kind, bytes, loop, loops, 0);
  // Read what was produced before it reaches the disk: it must parse and carry the loop.
  const Meta back = savedMeta(written, meta.kind);
  // Presence must match in both directions, so a removal fails if a loop can still be read. The
  // start and end are compared only when a loop was asked for.
  bool same = back.loop.has_value() == loop.has_value() &&
              (!loop || (back.loop->start == loop->start && back.loop->end == loop->end));
  // The sizes are compared first, which keeps the index below within both lists; the first
  // differing record ends the walk.
  if (same && loops) {
    same = back.loops.size() == loops->size();
    for (size_t i = 0; same && i < loops->size(); ++i)
      same = back.loops[i].start == (*loops)[i].start && back.loops[i].end == (*loops)[i].end;
  }
  // The frame count must also come back unchanged, since only the loop was meant to differ.
  if (!same || back.frames != meta.frames) fail("written loop does not read back");
  return written;
}

json loopJson(const Meta& m, const Loop& l) {
  json j = {{"start", l.start}, {"end", l.end}, {"count", l.count}};
  if (m.kind == "OGG" || m.kind == "FLAC" || m.kind == "MP3") j["tag"] = l.tag;
  if (m.kind == "WAV" || m.kind == "AIFF") j["type"] = l.type;
  if (m.kind == "WAV") j["multi"] = l.multi;
  j["valid"] = valid(m.kind, m.frames, l);
  return j;
}

void applyInPlace(const std::string& path, View before, View after, bool dryRun, json& line) {
  // The new content is a new file moved over this name: other names of the same file (hard
  // links) go on holding the old content, which the user must hear before and after.
  struct stat st {};
  // lstat looks at the name itself, not at what a link points to. If it fails, the note is just
  // left out.
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
    // The link count includes this name, so a count of 3 means 2 others. This stands before the
    // dry-run branch so that a dry run gives the same warning.
    const auto others = uint64_t(st.st_nlink - 1);
    const std::string note = "the file has " + std::to_string(others) + " other name" +
                             (others > 1 ? "s" : "") + " (hard links); " +
                             (others > 1 ? "they keep" : "it keeps") + " the old content";
    line["otherNames"] = others;
    line["otherNamesNote"] = note;
    std::cerr << "sorvinta-cli: " << path << ": " << note << '\n';
  }
  if (dryRun) {
    // What the write would refuse, the dry run refuses too.
    if (!service::writable(path)) fail(std::string(service::kReadOnly));
    line["dryRun"] = true;
    line["written"] = false;
    return;
  }
  const InPlace done = writeInPlace(path, before, after);
  // Set only once the overwrite has returned; if it throws, the line never claims a write.
  line["written"] = true;
  if (!done.backupRemoved) line["note"] = "the backup beside the file could not be removed";
  if (!done.ownerKept) {
    line["ownerNote"] = "the owner and group could not be kept: the new file belongs to this user";
    std::cerr << "sorvinta-cli: " << path << ": the owner and group could not be kept\n";
  }
}

namespace {

int64_t integerArg(const std::string& option, const std::string& text) {
  int64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be used up: "12x" stops at the x and "1.5" at the dot, and both are usage
  // errors, as is a number too large for 64 bits. A minus sign is accepted here, so negative
  // positions are left to loopBytes.
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
    throw Usage{option + " needs a whole number of frames, not \"" + text + "\""};
  return v;
}

std::optional<Loop> fromLoop(const Meta& m) { return m.loop; }

}  // namespace

int writeLoop(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "--help") {
    std::cout
        << "usage: sorvinta-cli write-loop IN OUT --start S --end E [--count C] [--tag length|end|both]\n"
           "       sorvinta-cli write-loop IN OUT --remove\n"
           "       sorvinta-cli write-loop FILE --in-place [--dry-run] (--start S --end E ... | --remove)\n"
           "  IN with the loop set (or removed) into the new file OUT, or over FILE itself by the\n"
           "  editor's safe overwrite (staged beside it, backed up, checked, moved, verified).\n";
    return 0;
  }
  if (args.empty()) throw Usage{"write-loop needs IN and OUT, or FILE --in-place"};
  // The second argument is OUT unless it begins with "--", which decides whether options are read
  // from index 2 or 1.
  const bool toNew = args.size() >= 2 && !args[1].starts_with("--");
  const std::string& in = args[0];
  const std::string out = toNew ? args[1] : "";
  std::optional<int64_t> start, end, count;
  std::optional<std::string> tag;
  bool remove = false, inPlace = false, dryRun = false;
  for (size_t i = toNew ? 2 : 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i onto the value, so the loop's own step then goes past it. When an option is
    // repeated, the last value holds.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw Usage{a + " needs a value"};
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
      if (*tag != "length" && *tag != "end" && *tag != "both") throw Usage{"--tag is length, end or both"};
    } else if (a == "--remove")
      remove = true;
    else if (a == "--in-place")
      inPlace = true;
    else if (a == "--dry-run")
      dryRun = true;
    else
      throw Usage{"unknown option " + a};
  }
  // Combinations are checked after the whole line is parsed, so the order of options does not
  // matter.
  if (toNew && (inPlace || dryRun)) throw Usage{"--in-place and --dry-run take FILE alone, no OUT"};
  if (!toNew && !inPlace) throw Usage{"write-loop needs IN and OUT, or FILE --in-place"};
  if (remove && (start || end || count || tag)) throw Usage{"--remove takes no loop options"};
  if (!remove && (!start || !end)) throw Usage{"write-loop needs --start and --end, or --remove"};

  try {
    // In place, the file itself is the destination: a link or anything else is refused as the
    // overwrite refuses it, before it is read.
    if (const service::Lookup at = service::regular(in); inPlace && at.err && !at.absent)
      fail("保存先が通常のファイルではありません");
    // A name that does not exist gets through the check above and is left for readFile to deal
    // with.
    const Bytes bytes = readFile(in);
    const Meta m = audioMeta(bytes);
    std::optional<Loop> loop;
    if (!remove) {
      // The kind is known only from the file's content, so this usage check has to wait until
      // after the read.
      if (count && !isCount(m.kind)) throw Usage{"--count applies to WAV files only"};
      loop = formLoop(m, *start, *end, count, tag);
    }
    const Bytes written = loopBytes(m, bytes, loop);
    if (toNew) {
      createFile(out, written);
      return 0;
    }
    const std::optional<Loop> was = fromLoop(m);
    json line = {{"name", in},
                 {"from", was ? loopJson(m, *was) : json(nullptr)},
                 {"to", loop ? loopJson(m, *loop) : json(nullptr)}};
    // Identical bytes skip the overwrite altogether. A dry run also ends here with "unchanged" and
    // no "dryRun" field.
    if (written == bytes) {
      line["written"] = false;
      line["note"] = "unchanged";
    } else {
      applyInPlace(in, bytes, written, dryRun, line);
    }
    // A path need not be valid UTF-8, and a strict dump would throw on it; here the bad bytes are
    // replaced instead.
    std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
  } catch (const Error& e) {
    reportFailure(in, e.what());
    return 1;
  }
  return 0;
}

}  // namespace sorvinta::cli

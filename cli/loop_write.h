// Putting a loop into a file's own container, as the editor's save does, for every command that
// sets loops: write-loop, find-loop --apply and import-loops.
#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/meta.h"

namespace sorvinta::cli {

// A loop as the editor's form makes one for this file: the file's loop fields (type, WAV count,
// cue, fraction, tag style) carried over, start and end as given, the count only where the kind
// stores one.
Loop formLoop(const Meta& meta, int64_t start, int64_t end, std::optional<int64_t> count = std::nullopt,
              std::optional<std::string> tag = std::nullopt);

// The new bytes of the file with `loop` (none: removed) over its first loop record, or with the
// whole WAV loop list `loops` when given. Refuses a loop that does not fit the file ("不正な …
// ループ", the writers' messages) and MP3 (import only); reads what was produced back and throws
// unless it carries the loops asked for.
Bytes loopBytes(const Meta& meta, View bytes, const std::optional<Loop>& loop,
                const std::vector<Loop>* loops = nullptr);

// The loop as the info line shows it.
nlohmann::ordered_json loopJson(const Meta& meta, const Loop& loop);

// Writes `after` over the file at `path` (read as `before`) by the safe overwrite, or with
// dryRun only says so. Adds "written" (or "dryRun") to `line` and a note when the backup was kept.
void applyInPlace(const std::string& path, View before, View after, bool dryRun, nlohmann::ordered_json& line);

// write-loop IN OUT --start S --end E [--count C] [--tag length|end|both] | --remove
// write-loop FILE --in-place [--dry-run] (the same loop options)
int writeLoop(const std::vector<std::string>& args);

}  // namespace sorvinta::cli

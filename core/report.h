// The loop report: a CSV table of the loop points of library entries, as the user exports it
// ("loop-info.csv"). UTF-8 with a byte order mark, CRLF between lines and none after the last,
// every cell in double quotes.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/loop.h"

namespace sorvinta {

// One library entry as the report sees it. For a WAV entry with a non-empty `loops` list, one
// line is written per element, the one at `loopIndex` replaced by `loop` (which may be absent);
// every other entry gives exactly one line, for `loop`.
struct ReportEntry {
  std::string name;
  std::string kind;  // "WAV", "OGG", "MP3", "AIFF" or "FLAC"
  double rate = 0;
  std::optional<Loop> loop;
  std::vector<Loop> loops{};
  size_t loopIndex = 0;
};

// The whole file, byte order mark first.
std::string loopReport(const std::vector<ReportEntry>& entries);

// The File cell's text before quoting: an apostrophe goes in front of a name that a spreadsheet
// would read as a formula (optional white space, then = + @ or -) or that begins with a tab,
// carriage return or line feed.
std::string reportName(const std::string& name);

}  // namespace sorvinta

// import-loops: the loops of a loop report applied back to the files it names, so that loops
// survive a re-encode or a re-master. The report holds the file's name, format, rate and the loop
// in frames; a file is found by its name under the folder (or, when no file has that name, by
// the one audio file with the same name before the extension: a WAV master's loops onto its Ogg),
// and a loop is applied only where the rate is the report's and the loop fits the file, so that
// positions are never shifted or cut by a resample or an edit.
#include <charconv>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "cli/batch.h"
#include "cli/convert.h"
#include "cli/files.h"
#include "cli/language.h"
#include "cli/loop_write.h"
#include "cli/report.h"
#include "core/dispatch.h"
#include "core/error.h"
#include "core/loop.h"
#include "core/report.h"
#include "sorvinta/facts.h"

namespace sorvinta::cli {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

struct Row {
  size_t line = 0;  // 1 = the header
  std::vector<std::string> cells;
};

// RFC 4180 cells as the report writes them (every cell quoted, "" inside a quote), unquoted cells
// accepted too; rows end at CRLF or LF. A byte order mark in front is dropped.
std::vector<Row> parseCsv(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<Row> rows;
  Row row{1, {}};
  std::string cell;
  bool quoted = false, any = false;
  size_t line = 1;
  auto endCell = [&] {
    row.cells.push_back(std::move(cell));
    cell.clear();
    any = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        if (c == '\n') ++line;
        cell += c;
      }
      continue;
    }
    if (c == '"') {
      quoted = any = true;
    } else if (c == ',') {
      endCell();
      any = true;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    } else if (c == '\n') {
      endCell();
      rows.push_back(std::move(row));
      row = Row{++line, {}};
    } else {
      cell += c;
      any = true;
    }
  }
  if (any || !cell.empty() || !row.cells.empty()) {
    endCell();
    rows.push_back(std::move(row));
  }
  return rows;
}

const std::vector<std::string> kHeader = {"File",          "Format", "Rate",     "Start",
                                          "End exclusive", "Length", "PlayCount"};

std::optional<int64_t> wholeNumber(const std::string& text) {
  int64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string stem(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The file names a File cell may stand for: the report puts an apostrophe in front of a name a
// spreadsheet would read as a formula, so such a cell names the file without it first.
std::vector<std::string> namesOf(const std::string& cell) {
  if (cell.starts_with("'") && reportName(cell.substr(1)) == cell) return {cell.substr(1), cell};
  return {cell};
}

struct Target {
  std::string path;
  std::string how;  // "name" or "stem"
  std::string error;
};

class Folder {
 public:
  explicit Folder(const std::string& dir, std::vector<std::string>& problems) {
    for (const std::string& p : audioFiles({dir}, problems)) {
      byName_[baseName(p)].push_back(p);
      byStem_[stem(baseName(p))].push_back(p);
    }
  }
  Target find(const std::string& cell) const {
    // A cell that two files of the folder give alike ("'=a.wav" for "=a.wav" and for "'=a.wav")
    // cannot say which one it came from: its row belongs to neither.
    std::optional<Target> found;
    for (const std::string& name : namesOf(cell)) {
      auto it = byName_.find(name);
      if (it == byName_.end()) continue;
      if (it->second.size() > 1) return {"", "", "more than one file is named " + name};
      if (found)
        return {"", "",
                "the report writes this cell for both " + baseName(found->path) + " and " + name +
                    ": it cannot tell which file the row is for"};
      found = Target{it->second[0], "name", ""};
    }
    if (found) return *found;
    for (const std::string& name : namesOf(cell)) {
      const std::string s = stem(name);
      auto it = byStem_.find(s);
      if (it == byStem_.end()) continue;
      if (it->second.size() > 1) return {"", "", "no file of that name, and more than one named " + s + ".*"};
      if (found)
        return {"", "",
                "no file of that name, and both " + baseName(found->path) + " and " +
                    baseName(it->second[0]) + " could be the file the row is for"};
      found = Target{it->second[0], "stem", ""};
    }
    if (found) return *found;
    return {"", "", "no such file under the folder"};
  }

 private:
  std::map<std::string, std::vector<std::string>> byName_, byStem_;
};

struct Wanted {
  size_t line;
  int64_t start, end, count;
};

void printLine(const json& j) { std::cout << j.dump(-1, ' ', false, json::error_handler_t::replace) << '\n'; }

}  // namespace

int importLoops(const std::vector<std::string>& args) {
  std::optional<std::string> reportPath, dir;
  bool dryRun = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help") {
      std::cout << "usage: sorvinta-cli import-loops REPORT.csv [--dir DIR] [--dry-run]\n"
                   "  Applies the loops of a loop report to the files it names under DIR (default: the\n"
                   "  report's folder), found by name or else by the one audio file of the same stem.\n"
                   "  A row is skipped with its reason when its file is missing, its rate differs or\n"
                   "  its loop does not fit the file. Files are written by the safe overwrite (staged,\n"
                   "  backed up, checked, moved, verified); --dry-run only tells what would change.\n"
                   "  One JSON line per file or skipped row; exit status 1 when a row was skipped.\n";
      return 0;
    }
    if (a == "--dir") {
      if (i + 1 >= args.size()) throw Usage{"--dir needs a folder"};
      dir = args[++i];
    } else if (a == "--dry-run") {
      dryRun = true;
    } else if (a.starts_with("--")) {
      throw Usage{"unknown option " + a};
    } else if (!reportPath) {
      reportPath = a;
    } else {
      throw Usage{"import-loops takes one REPORT.csv"};
    }
  }
  if (!reportPath) throw Usage{"import-loops needs REPORT.csv"};
  const std::string folder = dir.value_or(fs::path(*reportPath).parent_path().string());

  std::vector<Row> rows;
  try {
    const Bytes bytes = readFile(*reportPath);
    rows = parseCsv(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const Error& e) {
    reportFailure(*reportPath, e.what());
    return 1;
  }
  if (rows.empty() || rows[0].cells != kHeader) {
    reportFailure(*reportPath, "not a loop report: the first line is not the report's header");
    return 1;
  }
  std::vector<std::string> problems;
  const Folder files(folder.empty() ? "." : folder, problems);
  int status = 0;
  for (const std::string& p : problems) {
    std::cerr << "sorvinta-cli: " << spoken(p) << '\n';
    status = 1;
  }

  auto skip = [&](const Row& r, const std::string& reason) {
    printLine({{"row", r.line},
               {"name", r.cells.empty() ? "" : r.cells[0]},
               {"status", "skipped"},
               {"reason", reason}});
    status = 1;
  };

  // Rows by the file they name, in the order the files first appear.
  struct Group {
    Target target;
    std::string kind, rate;
    std::vector<Wanted> loops;
  };
  std::vector<Group> groups;
  std::map<std::string, size_t> groupOf;
  for (size_t i = 1; i < rows.size(); ++i) {
    const Row& r = rows[i];
    if (r.cells.size() == 1 && r.cells[0].empty()) continue;  // an empty line
    if (r.cells.size() != kHeader.size()) {
      skip(r, "7 cells expected, " + std::to_string(r.cells.size()) + " found");
      continue;
    }
    const Target t = files.find(r.cells[0]);
    if (!t.error.empty()) {
      skip(r, t.error);
      continue;
    }
    if (r.cells[3].empty() && r.cells[4].empty() && r.cells[5].empty()) {
      // The file had no loop: nothing to apply, and a loop it has now is left alone.
      printLine({{"row", r.line}, {"name", r.cells[0]}, {"status", "no loop"}});
      continue;
    }
    const auto start = wholeNumber(r.cells[3]), end = wholeNumber(r.cells[4]),
               length = wholeNumber(r.cells[5]);
    const auto count = r.cells[6].empty() ? std::optional<int64_t>(0) : wholeNumber(r.cells[6]);
    if (!start || !end || !length || !count) {
      skip(r, "Start, End exclusive, Length and PlayCount must be whole numbers");
      continue;
    }
    if (*length != *end - *start) {
      skip(r, "Length is not End exclusive − Start");
      continue;
    }
    auto [at, fresh] = groupOf.try_emplace(t.path, groups.size());
    if (fresh) groups.push_back({t, r.cells[1], r.cells[2], {}});
    groups[at->second].loops.push_back({r.line, *start, *end, *count});
  }

  ProgressLine progress("import-loops", groups.size());
  for (const Group& g : groups) {
    json line = {{"file", g.target.path}, {"matchedBy", g.target.how}};
    json lines = json::array();
    for (const Wanted& w : g.loops) lines.push_back(w.line);
    line["rows"] = lines;
    try {
      const Bytes bytes = readFile(g.target.path);
      const Meta m = audioMeta(bytes);
      if (m.kind == "MP3") fail(std::string(facts::mp3Refusal::ja));
      // The report's rate is the page's number text of the file's rate.
      if (g.rate != std::to_string(m.rate))
        fail("the rate differs: " + g.rate + " Hz in the report, " + std::to_string(m.rate) +
             " Hz in the file");
      std::vector<Wanted> use = g.loops;
      if (m.kind != "WAV" && use.size() > 1) {
        for (size_t i = 1; i < use.size(); ++i)
          printLine(
              {{"row", use[i].line},
               {"file", g.target.path},
               {"status", "skipped"},
               {"reason", "a " + m.kind + " file holds one loop; the first row of this file is applied"}});
        status = 1;
        use.erase(use.begin() + 1, use.end());
      }
      for (const Wanted& w : use)
        if (!valid(m.kind, m.frames, Loop{w.start, w.end, isCount(m.kind) ? w.count : 0}))
          fail("the loop " + std::to_string(w.start) + "–" + std::to_string(w.end) +
               " does not fit the file's " + std::to_string(m.frames) +
               " frames: its length differs from the reported file's");
      Bytes written;
      std::vector<Loop> list;
      if (m.kind == "WAV" && use.size() > 1) {
        // The whole list of loop records, each keeping the cue point id and fraction of the
        // record at its place.
        for (size_t i = 0; i < use.size(); ++i) {
          Loop l = i < m.loops.size() ? m.loops[i] : Loop{};
          l.start = use[i].start;
          l.end = use[i].end;
          l.count = use[i].count;
          if (i >= m.loops.size()) l.multi = 1;
          list.push_back(l);
        }
        written = loopBytes(m, bytes, list.front(), &list);
      } else {
        // One loop: over the first record, the file's other records kept.
        const Loop l = formLoop(m, use[0].start, use[0].end, use[0].count);
        written = loopBytes(m, bytes, l);
        list.push_back(l);
      }
      json to = json::array();
      for (const Loop& l : list) to.push_back(loopJson(m, l));
      line["to"] = to;
      if (g.kind != m.kind) line["note"] = "reported as " + g.kind + ", the file is " + m.kind;
      if (written == bytes) {
        line["status"] = "unchanged";
      } else {
        applyInPlace(g.target.path, bytes, written, dryRun, line);
        line["status"] = dryRun ? "would write" : "written";
      }
    } catch (const Error& e) {
      line["status"] = "skipped";
      line["reason"] = spoken(e.what());
      status = 1;
    }
    printLine(line);
    progress.step();
  }
  std::cout.flush();
  return status;
}

}  // namespace sorvinta::cli

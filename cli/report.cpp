// The report is the core's `loopReport` over the entries the editor would list for these files
// when they are freshly added: the loop read from each file and, for WAV, the file's own loop
// records (the first one standing for the form's loop).
#include "cli/report.h"

#include <iostream>
#include <new>

#include "cli/batch.h"
#include "cli/convert.h"
#include "cli/files.h"
#include "cli/language.h"
#include "core/dispatch.h"
#include "core/error.h"
#include "core/report.h"

namespace sorvinta::cli {

int report(const std::vector<std::string>& args) {
  std::vector<std::string> inputs;
  for (const std::string& a : args) {
    if (a == "--help") {
      std::cout << "usage: sorvinta-cli report DIR|FILE...\n"
                   "  The loop report CSV (as the editor's CSV export) of every audio file found,\n"
                   "  folders walked recursively in path order. Unreadable files are listed on\n"
                   "  standard error and left out. Exit status 1 when some file failed.\n";
      return 0;
    }
    if (a.starts_with("--")) throw Usage{"unknown option " + a};
    inputs.push_back(a);
  }
  if (inputs.empty()) throw Usage{"report needs at least one DIR or FILE"};
  std::vector<std::string> problems;
  const std::vector<std::string> files = audioFiles(inputs, problems);
  int status = problems.empty() ? 0 : 1;
  for (const std::string& p : problems) std::cerr << "sorvinta-cli: " << spoken(p) << '\n';

  std::vector<ReportEntry> entries;
  ProgressLine progress("report", files.size());
  for (const std::string& path : files) {
    try {
      const Bytes bytes = readFile(path);
      const Meta m = audioMeta(bytes);
      ReportEntry e;
      e.name = baseName(path);
      e.kind = m.kind;
      e.rate = double(m.rate);
      e.loop = m.loop;
      if (m.kind == "WAV") e.loops = m.loops;
      entries.push_back(std::move(e));
    } catch (const Error& e) {
      reportFailure(path, e.what());
      status = 1;
    } catch (const std::bad_alloc&) {
      reportFailure(path, "not enough memory to read the file");
      status = 1;
    }
    progress.step();
  }
  const std::string csv = loopReport(entries);
  std::cout.write(csv.data(), std::streamsize(csv.size()));
  std::cout.flush();
  return status;
}

}  // namespace sorvinta::cli

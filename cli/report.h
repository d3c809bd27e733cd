// sorvinta-cli report and import-loops: the loop report of many files, and its loops applied
// back to the files it names.
#pragma once
#include <string>
#include <vector>

namespace sorvinta::cli {

// report DIR|FILE...: the loop report CSV of every audio file found, on standard output, byte
// for byte what the editor exports for those files in that order. Returns the exit status;
// throws Usage for a usage error.
int report(const std::vector<std::string>& args);

// import-loops REPORT.csv [--dir DIR] [--dry-run]: one JSON line per row.
int importLoops(const std::vector<std::string>& args);

}  // namespace sorvinta::cli

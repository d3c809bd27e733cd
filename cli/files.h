// Whole-file reading and exclusive creation for the command-line tool.
#pragma once
#include <string>

#include "core/bytes.h"

namespace sorvinta::cli {

// The whole file; throws sorvinta::Error with the system's reason.
Bytes readFile(const std::string& path);

// Creates `path` exclusively (an existing file or link is never replaced), writes the bytes
// and flushes them to disk. On failure the partly written file is removed and Error thrown.
void createFile(const std::string& path, View bytes);

}  // namespace sorvinta::cli

// Writing a user's file in place from the command line, by the service's own overwrite: the new
// bytes are staged beside the file and flushed, the old file is backed up and checked against
// what was read, one durable move puts the new bytes in place, the result is read back and the
// backup removed. Never a plain rewrite: a killed or failed job leaves the old or the new file
// whole.
#pragma once
#include <string>

#include "core/bytes.h"

namespace sorvinta::cli {

// Replaces the file at `path`, whose content was `before` when it was read, with `after`.
// Refused when the file changed since (another program wrote it) or is not a regular file (a
// link is never followed). Throws sorvinta::Error with the overwrite's message; returns false
// when only removing the backup failed (the new content is in place, the backup stays beside it).
bool writeInPlace(const std::string& path, View before, View after);

}  // namespace sorvinta::cli

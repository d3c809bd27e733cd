// Writing a user's file in place from the command line, by the service's own overwrite: the new
// bytes are staged beside the file and flushed, the old file is backed up and checked against
// what was read, one durable move puts the new bytes in place, the result is read back and the
// backup removed. Never a plain rewrite: a killed or failed job leaves the old or the new file
// whole.
#pragma once
#include <string>

#include "core/bytes.h"

namespace sorvinta::cli {

// What became of the file besides its content.
struct InPlace {
  bool backupRemoved = true;  // false: only removing the backup failed, it stays beside the file
  bool ownerKept = true;      // false: the new file could not be given the old one's owner and group
};

// Replaces the file at `path`, whose content was `before` when it was read, with `after`.
// Refused when the file changed since (another program wrote it), is not a regular file (a link
// is never followed) or may not be written by this user (read-only). Throws sorvinta::Error with
// the overwrite's message.
InPlace writeInPlace(const std::string& path, View before, View after);

}  // namespace sorvinta::cli

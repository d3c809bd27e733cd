// Putting a finished file in place: the one step that makes a save visible.
#pragma once

#include <string>
#include <system_error>

namespace sorvinta::host {

// Moves `from` to `to` inside one file system and returns only after the new name has reached the
// disk (the destination's folder is flushed). With `replaceExisting` an existing `to` is replaced in
// the same step, and `from` first takes that file's permission bits (and its owner and group where
// this process may set them), so a save keeps who may read the file. Without it the move fails with
// std::errc::file_exists whenever `to` exists, even when it appears at the last moment: an existing
// file is never clobbered. A path holding a NUL character fails with std::errc::invalid_argument.
// Any failure leaves both files as they were and is returned as the system's error.
std::error_code move(const std::string& from, const std::string& to, bool replaceExisting);

}  // namespace sorvinta::host

// Writing a file without ever leaving a half-written or lost one: the new content is staged beside
// the destination, the old content is backed up and checked, and one durable move puts the new
// content in place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "service/files/fs.h"
#include "service/host.h"

namespace sorvinta::service {

// A file written in full: its path, the SHA-256 of its bytes and their number, or err.
struct Staged {
  std::string path;
  Digest sum{};
  uint64_t size = 0;
  Status err;
};

// Creates a new file in folder named by pattern (its final "*" replaced by a random 32-bit number,
// another number tried while the name is taken), copies at most limit + 1 bytes of source into it
// hashing them on the way, and flushes and closes it. Fewer than least or more than limit bytes
// fail with "保存データのサイズが範囲外です". A failure leaves nothing behind. The file is readable by
// its owner alone (0600) whatever the umask: another user who opened it while it fills would keep
// the content past the move. It takes its final permissions only when it is moved into place.
Staged stage(const std::string& folder, const std::string& pattern, const Source& source, uint64_t limit,
             uint64_t least = 1);

// SHA-256 of a regular file of at most kFileLimit bytes; "ファイルが別の処理で変更されました" when
// the bytes read differ in number from the size looked up first.
std::pair<Digest, Status> digest(const std::string& path);

// The refusal of an overwrite of a file this process may not write (read-only, or another user's
// file it may not change), given before anything is staged.
inline constexpr std::string_view kReadOnly = "読み取り専用のファイルは上書きできません";
// Whether this process may write the file at path itself, not only replace it (a move over a file
// needs only the folder's permission). True when the system cannot tell, which leaves the refusal
// to the steps that follow.
bool writable(const std::string& path);

// Who owns the file at a path (not following a link): a replacing move gives the new file the old
// one's owner and group only where this process may set them, and a save says when it could not.
struct Owner {
  bool known = false;
  unsigned uid = 0, gid = 0;
};
Owner ownerOf(const std::string& path);
// Whether a file that had `before` as its owner lost its owner or group to the save.
bool ownerLost(const Owner& before, const std::string& path);

// Replaces (or creates) destination with the bytes of source: stage, look at the destination,
// back it up and check it against expected (when given), move with host.replace, check the result
// and remove the backup. Every failure before the move leaves the destination untouched; one after
// it keeps the backup and names it. *retained is set when only removing the backup failed.
// Returns the SHA-256 of the new content.
std::pair<Digest, Status> commit(Host& host, const std::string& destination, const Source& source,
                                 uint64_t limit, bool makeBackup, const Digest* expected, bool* retained);

// Creates destination from source and never replaces anything: exists is set when something is at
// destination before or at the moment of the move.
struct NewFile {
  Status err;
  bool exists = false;
};
NewFile saveNewFile(Host& host, const std::string& destination, const Source& source, uint64_t limit);

}  // namespace sorvinta::service

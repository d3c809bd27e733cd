/*
 * Replaces a file through service::commit, which gets a digest of the old bytes to compare and a
 * callback that streams the new ones.
 */
#include "cli/inplace.h"

#include <algorithm>

#include "core/error.h"
#include "host/replace.h"
#include "service/files/commit.h"
#include "service/files/fs.h"
#include "service/host.h"

namespace sorvinta::cli {

InPlace writeInPlace(const std::string& path, View before, View after) {
  // Read before the commit, since afterwards the path names the new file.
  const service::Owner owner = service::ownerOf(path);
  // The record only lends commit its move; no grant, server or page is involved.
  service::Host record;
  record.replace = host::replaceFile;
  service::Sha256 sha;
  sha.update(before.data(), before.size());
  const service::Digest expected = sha.finish();
  size_t at = 0;
  // Each call goes on from `at`: 10 bytes asked for by 4 come as 4, 4, 2, then 0 at the end.
  service::Source source = [&](char* buf, size_t n) {
    const size_t take = std::min(n, after.size() - at);
    std::copy_n(after.data() + at, take, reinterpret_cast<uint8_t*>(buf));
    at += take;
    return take;
  };
  bool retained = false;
  auto [sum, err] = service::commit(record, path, source, service::kFileLimit, true, &expected, &retained);
  if (err) fail(err->message);
  InPlace out;
  out.backupRemoved = !retained;
  out.ownerKept = !service::ownerLost(owner, path);
  return out;
}

}  // namespace sorvinta::cli

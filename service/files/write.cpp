// Route native-write: overwriting a granted file that the page read, with a backup.
#include "service/files/busy.h"
#include "service/files/commit.h"
#include "service/files/grants.h"
#include "service/http.h"
#include "service/routes.h"
#include "sorvinta/facts.h"

namespace sorvinta::service {

void nativeWrite(Host& host, Request& r, ResponseWriter& w) {
  auto grant = find(host, r);
  if (!grant) return writeError(w, 404, "ファイルを選び直してください");
  if (lowered(extension(grant->path)) == ".mp3")
    return writeError(w, 400, "MP3 is import only / MP3は読み込みのみ対応");
  if (r.query("backup") != "1") return writeError(w, 400, "上書きにはバックアップが必要です");
  BusyHold busy(host, w);
  if (!busy.won()) return writeError(w, 409, "保存処理中です");
  std::lock_guard lock(grant->mu);
  if (!grant->read) return writeError(w, 409, "元ファイルを再読込してください");
  bool retained = false;
  const Owner owner = ownerOf(grant->path);
  auto [sum, err] = commit(host, grant->path, bodySource(r), kFileLimit, true, &grant->sum, &retained);
  if (err) return writeError(w, 500, err->message);
  if (ownerLost(owner, grant->path)) w.setHeader(std::string(facts::ownerChangedHeader), "1");
  // A further overwrite without a new read compares against what was just written.
  grant->sum = sum;
  if (retained) w.setHeader(std::string(facts::backupRetainedHeader), "1");
  w.write(204, "");
}

}  // namespace sorvinta::service

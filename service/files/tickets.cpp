// Routes native-save-target and native-save.
#include "service/files/tickets.h"

#include "service/files/busy.h"
#include "service/files/commit.h"
#include "service/files/grants.h"
#include "service/http.h"
#include "service/routes.h"
#include "sorvinta/facts.h"

namespace sorvinta::service {
namespace {

constexpr std::string_view kExists =
    "同じ名前のファイルがすでにあります。別の名前かフォルダーを選んでください。";

// Accepts either case, but ids are later compared byte for byte as map keys, so the same digits in
// another case make a different ticket.
bool hex32(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

// The last element of a proposed name; trailing separators do not count, as for a path. The page
// may write either separator, so both end an element here.
std::string proposedName(std::string name) {
  if (name.empty()) return ".";
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
  if (name.empty()) return "/";
  // "a/b\c.wav/" has lost its trailing slash by here and gives "c.wav".
  auto slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool announcesBody(const Request& r) {
  if (r.hasHeader("Transfer-Encoding")) return true;
  auto len = r.contentLength();
  return len && *len != 0;
}

}  // namespace

std::function<Clock::time_point()>& ticketClock() {
  static std::function<Clock::time_point()> clock = [] { return Clock::now(); };
  return clock;
}

void nativeSaveTarget(Host& host, Request& r, ResponseWriter& w) {
  const std::string request = r.query("request");
  if (announcesBody(r) || !hex32(request)) return writeError(w, 400, "保存先の指定が無効です");
  BusyHold busy(host, w);
  if (!busy.won()) return writeError(w, 423, "保存処理中です");
  {
    std::lock_guard lock(host.mu);
    if (host.saveIntents.count(request)) return w.write(204, "");
    if (host.saveIntents.size() >= kTicketLimit) {
      return writeError(w, 429, "保存操作の上限に達しました。アプリを再起動してください");
    }
    // Reserved: every refusal below leaves the id spent.
    host.saveIntents.emplace(request, nullptr);
  }
  const std::string name = proposedName(r.query("name"));
  const std::string ext = extension(name);
  if (lowered(ext) == ".mp3") return writeError(w, 400, "MP3 is import only / MP3は読み込みのみ対応");
  const bool report = name == "loop-info.csv" && r.query("purpose") == "loop-report";
  const uint64_t limit = report ? kReportLimit : kFileLimit;
  const bool accepted = report || audioExtension(ext);
  if (!accepted || name.find_first_of(std::string_view(":/\\\0", 4)) != std::string::npos) {
    return writeError(w, 400, "保存ファイル名を確認してください");
  }
  const bool noReplace = r.query("noReplace") == "1";

  // A copy or an export is kept beside the file it comes from (the entry's grant, "id"); without
  // one, where the user last added files.
  std::string folder;
  if (auto from = find(host, r)) {
    folder = folderOf(from->path);
  } else {
    std::lock_guard lock(host.mu);
    folder = host.addedFolder;
  }
  std::pair<std::string, Status> chosen;
  {
    std::lock_guard lock(host.dialog);
    if (host.chooseSave) {
      chosen = host.chooseSave(name, !noReplace, folder);
    } else {
      chosen.second = Failure{"no save dialog"};
    }
  }
  if (chosen.second && chosen.second->cancelled) return w.write(204, "");
  if (chosen.second) return writeError(w, 500, "保存先を選択できませんでした");
  std::string path = chosen.first;
  if (path.empty()) return w.write(204, "");  // a dialog closed without a path chose nothing
  if (extension(path).empty()) {
    path += ext;
    Lookup there = lookUp(path);
    if (!there.absent) return writeError(w, 412, "拡張子を付けて保存先を指定し直してください");
  }
  if (lowered(extension(path)) != lowered(ext)) return writeError(w, 400, "形式と拡張子を揃えてください");
  // Only something actually there refuses; a look-up that fails otherwise (a parent that is not a
  // folder, say) is left to the save itself, which reports it.
  if (noReplace && !lookUp(path).err) return writeError(w, 412, kExists);

  auto intent = std::make_shared<SaveIntent>();
  intent->path = path;
  intent->noReplace = noReplace;
  intent->fresh = r.query("fresh") == "1" && !report;
  intent->limit = limit;
  intent->expires = ticketClock()() + kTicketLife;
  {
    std::lock_guard lock(host.mu);
    host.saveIntents[request] = std::move(intent);
  }
  writeJSON(w, nlohmann::json{{"ticket", request}});
}

void nativeSave(Host& host, Request& r, ResponseWriter& w) {
  BusyHold busy(host, w);
  if (!busy.won()) return writeError(w, 423, "保存処理中です");
  std::shared_ptr<SaveIntent> intent;
  {
    std::lock_guard lock(host.mu);
    auto it = host.saveIntents.find(r.query("ticket"));
    // Consumed here, whatever happens next.
    if (it != host.saveIntents.end()) intent = std::exchange(it->second, nullptr);
  }
  if (!intent || ticketClock()() > intent->expires) {
    return writeError(w, 410, "保存先の指定が無効です。保存操作をやり直してください");
  }
  bool retained = false;
  if (intent->noReplace) {
    NewFile made = saveNewFile(host, intent->path, bodySource(r), intent->limit);
    if (made.exists) return writeError(w, 412, kExists);
    if (made.err) return writeError(w, 500, made.err->message);
  } else {
    const Owner owner = ownerOf(intent->path);
    auto [sum, err] = commit(host, intent->path, bodySource(r), intent->limit, true, nullptr, &retained);
    if (err) return writeError(w, 500, err->message);
    if (ownerLost(owner, intent->path)) w.setHeader(std::string(facts::ownerChangedHeader), "1");
  }
  if (retained) w.setHeader(std::string(facts::backupRetainedHeader), "1");
  if (!intent->fresh) return w.write(204, "");
  Granted g = granted(host, intent->path);
  if (g.err) return writeError(w, 500, "書き出しましたがファイルを再登録できません");
  writeJSON(w, displayFile(g.id, g.name));
}

}  // namespace sorvinta::service

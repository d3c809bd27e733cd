// The service record `host`: one per process, made by newHost at start-up. Every request of the
// loopback HTTP service is answered by Host::ServeHTTP (admission in a fixed order, then the
// routing table in routes.cpp). Nothing here knows of GTK: the dialogs, the move and the window
// are function fields that start-up (or a test) sets after newHost.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "sorvinta/facts.h"

namespace sorvinta::service {

class Request;
class ResponseWriter;

// An error value: one short user-facing message. `cancelled` marks the one value of a dialog
// closed without a choice; callers test it, never the text. `code` is the system's error where
// one caused the failure (replace gives std::errc::file_exists for an existing destination).
struct Failure {
  std::string message;
  bool cancelled = false;
  std::error_code code{};
};
using Status = std::optional<Failure>;  // empty = success

// The one "操作がキャンセルされました" value (cancelled = true).
Failure errCancelled();

struct Grant;       // service/files/grants.h
struct SaveIntent;  // service/files/tickets.h

// The two placeholders of the page template; each occurs exactly once in a usable template.
inline constexpr std::string_view kBasePlaceholder = facts::basePlaceholder;
inline constexpr std::string_view kKeyPlaceholder = facts::keyPlaceholder;

struct Host {
  // Fixed at creation by newHost. addr is "127.0.0.1:<port>" and the only accepted Host header;
  // prefix is "/" + 64 hex + "/"; key is 64 hex; settings is the full path of settings.json.
  std::string addr, prefix, key, settings;

  // Set by start-up once the window exists (tests set scripted ones). Each returns an error
  // value; chooseOpen/chooseSave give errCancelled() when the dialog was closed without a choice.
  // `folder` is where the dialog starts (empty: the dialog's own choice).
  std::function<std::pair<std::vector<std::string>, Status>(const std::string& folder)> chooseOpen;
  std::function<std::pair<std::string, Status>(const std::string& suggestedName, bool askReplace,
                                               const std::string& folder)>
      chooseSave;
  std::function<Status(const std::string& from, const std::string& to, bool replaceExisting)> replace;
  std::function<void()> closeWindow;  // may be empty

  std::atomic<bool> dirty{false}, busy{false};
  // The page's language as it last reported it (route language): the host's boxes for the page
  // speak it too.
  std::atomic<bool> english{false};
  // mu guards files and saveIntents (single map operations only); dialog is held around every
  // chooseOpen/chooseSave call; settingsMu around settings.json. None is held while taking another.
  std::mutex mu, dialog, settingsMu;
  std::map<std::string, std::shared_ptr<Grant>> files;             // at most 2048, never removed
  std::map<std::string, std::shared_ptr<SaveIntent>> saveIntents;  // null = key reserved/none
  // The folder of the files last added (chosen in the open dialog or dropped; guarded by mu):
  // users add from one folder at a time, so the next open dialog starts there.
  std::string addedFolder;
  // The grants of the page's list as it last reported them (route library), in its order; what
  // is listed when the editor ends is listed again at the next start (guarded by mu).
  std::vector<std::string> library;

  // The page template (UTF-8, with its two placeholders) and the licence notices text.
  std::string pageTemplate, notices;

  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // "http://" + addr + prefix (ends with "/").
  std::string pageURL() const;
  // The page with its base URL and key in place and the notices-link script before "</html>";
  // error "画面コードの接続設定が見つかりません" unless each placeholder occurs exactly once.
  // `inEnglish`: the user's stored language is English, so the document's first `<html lang="ja">`
  // says so and asks the page to show nothing before its language script has rewritten it (a
  // start in the chosen language, never a flash of Japanese first).
  std::pair<std::string, Status> render(bool inEnglish = false) const;
  // The handler of every request: common headers, admission, dispatch by the routing table.
  void ServeHTTP(ResponseWriter& w, Request& r);

  // A drop web message from the page and the dropped paths -> the reply text (service/files/drop.cpp).
  std::string dropMessage(const std::string& message, const std::vector<std::string>& paths);
};

// 64 lowercase hex characters from 32 bytes of the OS cryptographic source; aborts on failure.
std::string nonce();

// A new record with addr and settings as given, a fresh prefix and key, both maps empty.
std::unique_ptr<Host> newHost(const std::string& addr, const std::string& settingsPath,
                              std::string pageTemplate, std::string notices);

}  // namespace sorvinta::service

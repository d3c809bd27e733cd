#include "service/host.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace sorvinta::service {
namespace {

constexpr std::string_view kRenderFailed = "画面コードの接続設定が見つかりません";

// Runs after the page's own markup: the link goes in front of the diagnostics control when the
// page has one. Built through the DOM, so nothing in it is parsed as HTML.
// The page's document element as the template has it, and as it is served to a user who chose
// English: the language script switches before the first paint and then lets the body show.
constexpr std::string_view kJapaneseRoot = "<html lang=\"ja\">";
constexpr std::string_view kEnglishRoot = "<html lang=\"en\" data-language-pending>";

constexpr std::string_view kNoticesLink =
    "<script>(function(){var d=document.getElementById(\"tnDiag\");if(!d)return;"
    "var a=document.createElement(\"a\");a.textContent=\"配布ライセンス / Third-party notices\";"
    "a.href=\"notices\";a.target=\"_blank\";a.rel=\"noopener noreferrer\";"
    "d.parentNode.insertBefore(a,d);})();</script>";

// glibc's memmem is several times faster than a first-character scan on the page's base64 text.
size_t search(std::string_view hay, std::string_view needle, size_t from) {
  if (from > hay.size()) return std::string_view::npos;
  const void* p = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return p ? static_cast<size_t>(static_cast<const char*>(p) - hay.data()) : std::string_view::npos;
}

// Positions of needle in hay, at most two (enough to tell "once" from "not once"). Neither
// placeholder can overlap itself, so counting from the end of each match is exact.
std::array<size_t, 2> findTwo(std::string_view hay, std::string_view needle, size_t& count) {
  std::array<size_t, 2> at{std::string_view::npos, std::string_view::npos};
  count = 0;
  for (size_t from = 0; count < 2;) {
    size_t p = search(hay, needle, from);
    if (p == std::string_view::npos) break;
    at[count++] = p;
    from = p + needle.size();
  }
  return at;
}

}  // namespace

Failure errCancelled() { return Failure{"操作がキャンセルされました", true}; }

std::string nonce() {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    // Without a random source the prefix and key would be guessable: nothing may run on.
    std::fputs("the system's random source failed\n", stderr);
    std::abort();
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(64, '0');
  for (size_t i = 0; i < sizeof raw; ++i) {
    out[2 * i] = digits[raw[i] >> 4];
    out[2 * i + 1] = digits[raw[i] & 15];
  }
  return out;
}

std::unique_ptr<Host> newHost(const std::string& addr, const std::string& settingsPath,
                              std::string pageTemplate, std::string notices) {
  auto h = std::make_unique<Host>();
  h->addr = addr;
  h->prefix = "/" + nonce() + "/";
  h->key = nonce();
  h->settings = settingsPath;
  h->pageTemplate = std::move(pageTemplate);
  h->notices = std::move(notices);
  return h;
}

std::string Host::pageURL() const { return "http://" + addr + prefix; }

std::pair<std::string, Status> Host::render(bool inEnglish) const {
  std::string_view t = pageTemplate;
  size_t baseCount = 0, keyCount = 0;
  size_t basePos = findTwo(t, kBasePlaceholder, baseCount)[0];
  size_t keyPos = findTwo(t, kKeyPlaceholder, keyCount)[0];
  if (baseCount != 1 || keyCount != 1) return {{}, Failure{std::string(kRenderFailed)}};

  std::string base = pageURL();
  base.pop_back();
  // A template without "</html>" still gets the script, at its end.
  size_t htmlEnd = search(t, "</html>", 0);
  if (htmlEnd == std::string_view::npos) htmlEnd = t.size();

  struct Cut {
    size_t at, length;
    std::string_view with;
  };
  // The document element of a template without it stays as it is (the page then starts in
  // Japanese and switches when its settings arrive).
  size_t langPos = inEnglish ? search(t, kJapaneseRoot, size_t{0}) : std::string_view::npos;
  std::array<Cut, 4> cuts{Cut{basePos, kBasePlaceholder.size(), base},
                          Cut{keyPos, kKeyPlaceholder.size(), key}, Cut{htmlEnd, 0, kNoticesLink},
                          langPos == std::string_view::npos
                              ? Cut{t.size(), 0, {}}
                              : Cut{langPos, kJapaneseRoot.size(), kEnglishRoot}};
  std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.at < b.at; });

  std::string out;
  out.reserve(t.size() + base.size() + kNoticesLink.size() + kEnglishRoot.size());
  size_t from = 0;
  for (const Cut& c : cuts) {
    // A placeholder that straddles the first "</html>" cannot happen: neither holds "<".
    out.append(t.substr(from, c.at - from));
    out.append(c.with);
    from = c.at + c.length;
  }
  out.append(t.substr(from));
  return {std::move(out), std::nullopt};
}

}  // namespace sorvinta::service

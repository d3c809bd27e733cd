// The host record's random values and the rendering of the page template.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "service/host.h"

namespace {

using sorvinta::service::kBasePlaceholder;
using sorvinta::service::kKeyPlaceholder;
using sorvinta::service::newHost;

// Checks the random values of a new host record and the page that render makes from a template,
// without running a server. B and K hold the two placeholder texts; each must occur exactly once,
// or render gives an error and an empty page. On success they become the host's URL without its
// last slash and the host's key, and a script adding the notices link is inserted before the first
// closing html tag, or at the end if there is none.
const std::string B(kBasePlaceholder);
const std::string K(kKeyPlaceholder);
// Only the start of the inserted script, enough to find and count it without fixing the rest of
// its text.
const std::string kLinkScript = "<script>(function(){var d=document.getElementById(\"tnDiag\")";

// regex_match must cover the whole string, so 63 or 65 digits or an uppercase letter fail.
bool isHex64(const std::string& s) { return std::regex_match(s, std::regex("[0-9a-f]{64}")); }

// Counts matches that do not overlap, since each search resumes after the last match. The needle
// must not be empty, or the search would never advance.
size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

TEST(Nonce, SixtyFourLowercaseHexAndFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string n = sorvinta::service::nonce();
    EXPECT_TRUE(isHex64(n)) << n;
    seen.insert(n);
  }
  // A repeated value would collapse in the set and leave fewer than 64.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(NewHost, FieldsAsMade) {
  auto h = newHost("127.0.0.1:4321", "/cfg/settings.json", "tmpl", "notes");
  EXPECT_EQ(h->addr, "127.0.0.1:4321");
  EXPECT_EQ(h->settings, "/cfg/settings.json");
  // 66 is 64 hex digits between two slashes. This is an ASSERT because front, back and substr
  // below rely on the length.
  ASSERT_EQ(h->prefix.size(), 66u);
  EXPECT_EQ(h->prefix.front(), '/');
  EXPECT_EQ(h->prefix.back(), '/');
  EXPECT_TRUE(isHex64(h->prefix.substr(1, 64)));
  EXPECT_TRUE(isHex64(h->key));
  EXPECT_NE(h->prefix.substr(1, 64), h->key);
  EXPECT_EQ(h->pageURL(), "http://127.0.0.1:4321" + h->prefix);
  EXPECT_TRUE(h->files.empty());
  EXPECT_TRUE(h->saveIntents.empty());
  EXPECT_FALSE(h->dirty);
  EXPECT_FALSE(h->busy);
  EXPECT_TRUE(sorvinta::service::errCancelled().cancelled);
  EXPECT_EQ(sorvinta::service::errCancelled().message, "操作がキャンセルされました");
}

TEST(Render, PlaceholdersNotExactlyOnceFail) {
  // The rows cover each placeholder missing and repeated, both side by side and apart. The last
  // cuts the key placeholder to 63 characters, so a near match must count as missing.
  const std::vector<std::pair<const char*, std::string>> templates = {
      {"empty", ""},
      {"no base", "<html>" + K + "</html>"},
      {"no key", "<html>" + B + "</html>"},
      {"base twice", "<html>" + B + K + B + "</html>"},
      {"key twice", "<html>" + B + K + K + "</html>"},
      {"key twice, apart", "<html>" + K + B + "x" + K + "</html>"},
      {"both twice", B + K + B + K + "</html>"},
      {"key one X short", "<html>" + B + K.substr(0, 63) + "</html>"},
  };
  for (const auto& [name, tmpl] : templates) {
    SCOPED_TRACE(name);
    auto h = newHost("127.0.0.1:80", "s", tmpl, "");
    auto [page, err] = h->render();
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message, "画面コードの接続設定が見つかりません");
    // No half-filled page may come back beside the error.
    EXPECT_TRUE(page.empty());
  }
}

TEST(Render, ReplacesBothAndAddsTheNoticesLink) {
  const std::vector<std::pair<const char*, std::string>> templates = {
      {"base first", "<!doctype html><html><script>const encoderBase=\"" + B + "\";const encoderToken=\"" +
                         K + "\";</script><div id=\"tnDiag\"></div></html>"},
      {"key first",
       "<html><script>const encoderToken=\"" + K + "\";const encoderBase=\"" + B + "\";</script></html>"},
      {"adjacent", "<html>" + K + B + "</html>"},
      {"at the very edges", B + "</html>" + K},
      {"a second </html> in the body", "<html>" + B + K + "</html><!-- </html> -->"},
  };
  for (const auto& [name, tmpl] : templates) {
    SCOPED_TRACE(name);
    auto h = newHost("127.0.0.1:51234", "s", tmpl, "");
    auto [page, err] = h->render();
    ASSERT_FALSE(err.has_value());
    // Takes the leading slash and the 64 digits, 65 characters of the prefix's 66.
    std::string base = "http://127.0.0.1:51234" + h->prefix.substr(0, 65);  // no trailing "/"
    EXPECT_EQ(page.find("PORTX"), std::string::npos);
    EXPECT_EQ(page.find("TOKENX"), std::string::npos);
    EXPECT_EQ(count(page, base), 1u);
    EXPECT_EQ(page.find(base + "/"), std::string::npos);
    EXPECT_EQ(count(page, h->key), 1u);
    EXPECT_EQ(count(page, kLinkScript), 1u);
    // The script stands right before the first "</html>" and everything else is the template's.
    size_t script = page.find(kLinkScript);
    // The search starts at the inserted script because the template may have closed one of its own
    // earlier; 9 is the length of the closing tag.
    size_t scriptEnd = page.find("</script>", script) + 9;
    EXPECT_EQ(page.find("</html>"), scriptEnd);
    // Undoing the work, by cutting the script out and putting both placeholders back, must give
    // the template byte for byte, which shows that nothing else was changed.
    std::string back = page.substr(0, script) + page.substr(scriptEnd);
    back.replace(back.find(base), base.size(), B);
    back.replace(back.find(h->key), h->key.size(), K);
    EXPECT_EQ(back, tmpl);
  }
}

TEST(Render, TheLinkScriptBuildsTheLinkThroughTheDom) {
  auto h = newHost("127.0.0.1:1", "s", B + K + "</html>", "");
  std::string page = h->render().first;
  // The relative "notices" resolves under the host's prefix, since the page's URL ends in a slash.
  // The early return covers templates like this one, which have no tnDiag element to insert
  // before.
  for (const char* part :
       {"a.textContent=\"配布ライセンス / Third-party notices\"", "a.href=\"notices\"", "a.target=\"_blank\"",
        "a.rel=\"noopener noreferrer\"", "if(!d)return;", "d.parentNode.insertBefore(a,d)"})
    EXPECT_NE(page.find(part), std::string::npos) << part;
}

TEST(Render, TemplateWithoutHtmlEndGetsTheScriptAtItsEnd) {
  auto h = newHost("127.0.0.1:1", "s", "<p>" + B + K, "");
  auto [page, err] = h->render();
  ASSERT_FALSE(err);
  EXPECT_EQ(count(page, kLinkScript), 1u);
  EXPECT_TRUE(page.ends_with("</script>"));
  // The key is the last thing in this template, so the script must begin right after its 64
  // characters.
  EXPECT_EQ(page.find(kLinkScript), page.find(h->key) + 64);
}

}  // namespace

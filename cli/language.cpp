#include "cli/language.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "sorvinta/dictionary.h"

namespace sorvinta::cli {

namespace {

// Keys that may stand inside a longer text: short ones are too likely to match by chance, so
// they only ever translate a whole text (the page's rule, with its two safe 3-character keys).
const std::vector<std::pair<std::string_view, std::string_view>>& fragments() {
  static const auto list = [] {
    std::vector<std::pair<std::string_view, std::string_view>> v;
    for (const auto& [key, english] : facts::dictionary) {
      if (key.find('@') != std::string_view::npos) continue;  // an entry for one place of the page
      const size_t chars = static_cast<size_t>(std::count_if(
          key.begin(), key.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
      if (chars >= 4 || key == "件保存" || key == "測定値") v.emplace_back(key, english);
    }
    std::stable_sort(v.begin(), v.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return v;
  }();
  return list;
}

}  // namespace

bool japaneseLocale(const char* lcAll, const char* lcMessages, const char* lang) {
  for (const char* v : {lcAll, lcMessages, lang}) {
    if (v && *v) return std::string_view(v).starts_with("ja");
  }
  return false;
}

std::string spoken(std::string_view message, bool japanese) {
  if (japanese) return std::string(message);
  for (const auto& [key, english] : facts::dictionary)
    if (key == message) return std::string(english);
  std::string out(message);
  for (const auto& [key, english] : fragments()) {
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + english.size()))
      out.replace(at, key.size(), english);
  }
  return out;
}

std::string spoken(std::string_view message) {
  static const bool japanese =
      japaneseLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
  return spoken(message, japanese);
}

}  // namespace sorvinta::cli

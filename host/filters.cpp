/*
 * Turns a suggested file name or the known audio extensions into glob filters for the dialogs.
 * Patterns keep the case they came with; the dialog code passes each through caseless on use.
 */
#include "host/filters.h"

#include <cctype>

#include "sorvinta/facts.h"

namespace sorvinta::host {

std::string extensionOf(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  // The dot belongs to a folder here: "a.b/c" has no extension.
  if (name.find_first_of("/\\", dot) != std::string::npos) return "";
  return name.substr(dot);
}

Filter openFilter() {
  Filter f{"対応音声 / Audio", {}};
  for (std::string_view ext : facts::audioExtensions) f.patterns.push_back("*" + std::string(ext));
  return f;
}

Filter saveFilter(const std::string& suggestedName) {
  const std::string ext = extensionOf(suggestedName);
  if (ext.empty()) return {"", {"*"}};
  // "take.wav" gives "WAV" and "*.wav"; a name ending in a dot gives an empty description and
  // "*.".
  std::string description = ext.substr(1);
  for (char& c : description) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return {description, {"*" + ext}};
}

std::string caseless(const std::string& pattern) {
  std::string out;
  bool inClass = false;  // inside [...] the pattern's own class is kept as written
  for (char c : pattern) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '[') inClass = true;
    if (c == ']') inClass = false;
    // Bytes from 0x80 up pass through unchanged, so UTF-8 characters stay whole.
    if (!inClass && u < 0x80 && std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace sorvinta::host

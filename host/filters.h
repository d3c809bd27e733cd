// The file-type filters of the open and save dialogs, as plain text so that they can be checked
// without a display.
#pragma once
#include <string>
#include <vector>

namespace sorvinta::host {

struct Filter {
  std::string description;
  std::vector<std::string> patterns;  // glob patterns, e.g. "*.wav"
};

inline constexpr const char* kOpenTitle = "音声ファイルを選択 / Add files";
inline constexpr const char* kSaveTitle = "別名で保存 / Save as";

// The part of `name` from its last "." to the end, provided no "/" or "\" follows that dot;
// otherwise empty.
std::string extensionOf(const std::string& name);

// The open dialog's one filter: "対応音声 / Audio" with the eight audio patterns.
Filter openFilter();

// The save dialog's one filter, made from the suggested name's extension: description = the
// extension without its dot, upper-cased; pattern "*" + the extension. Without an extension the
// description is empty and the pattern is "*".
Filter saveFilter(const std::string& suggestedName);

// A glob pattern that matches without regard to letter case: "*.wav" -> "*.[wW][aA][vV]".
// Characters without case, and glob syntax, pass through unchanged.
std::string caseless(const std::string& pattern);

}  // namespace sorvinta::host

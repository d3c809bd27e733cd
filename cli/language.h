// The language of the tool's messages: the user's locale chooses, as for any command-line tool;
// Japanese for a Japanese locale, else English, from the same dictionary as the editor's page.
#pragma once
#include <string>
#include <string_view>

namespace sorvinta::cli {

// Whether the locale asks for Japanese. The first of LC_ALL, LC_MESSAGES and LANG that is set and
// not empty decides (null = unset), as the C library's message catalogues do: Japanese when it
// begins with "ja" ("ja", "ja_JP.UTF-8"); English for anything else ("C", "POSIX", "en_US.UTF-8"),
// and when none is set.
bool japaneseLocale(const char* lcAll, const char* lcMessages, const char* lang);

// `message` (a Japanese text of the core or the tool) in the user's language, for output: as it
// stands in a Japanese locale; else a dictionary key gives its English whole, and inside a longer
// text (a message with a name or number spliced in) every key of four or more characters is
// replaced, longest first, as the page translates.
std::string spoken(std::string_view message);
// The same for a chosen language.
std::string spoken(std::string_view message, bool japanese);

}  // namespace sorvinta::cli

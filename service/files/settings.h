// The configuration folder's own upkeep at start-up, and what the served page needs of the
// stored settings.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "service/host.h"

namespace sorvinta::service {

// Removes the staged files that an earlier run of this program left in the configuration folder
// when it ended in the middle of a settings save: regular files named ".tonvale-save-" followed
// by a decimal number, and nothing else. A staged file touched within the last minute may belong
// to a save of another instance that is running now, so it stays.
void removeStaleSaves(const std::string& folder);

// The member `key` of the stored settings at `settingsPath`; null when there is none or the
// settings cannot be read. The caller holds the settings' lock (or no request runs yet).
nlohmann::json storedSetting(const std::string& settingsPath, std::string_view key);

// Whether the stored settings choose English (`languageMode` "en").
bool storedEnglish(const std::string& settingsPath);

// The library kept from one run to the next: library.json in the configuration folder, a JSON
// array of the paths of the files that were listed when the editor last ended. The paths never
// reach the page: it gets them back only as grants, through the road of the start files.
// Remembering is on unless the settings turn it off (`rememberLibrary` false).
bool remembersLibrary(const std::string& settingsPath);
// The remembered paths in their order; none when the file is missing or unusable.
std::vector<std::string> rememberedLibrary(const std::string& libraryPath);
// Writes the paths of the grants the page last reported as its list (host.library), or an empty
// list when `keep` is false (the user turned remembering off).
Status rememberLibrary(Host& host, const std::string& libraryPath, bool keep);

}  // namespace sorvinta::service

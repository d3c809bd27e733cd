// The configuration folder's own upkeep at start-up, and what the served page needs of the
// stored settings.
#pragma once

#include <string>

namespace sorvinta::service {

// Removes the staged files that an earlier run of this program left in the configuration folder
// when it ended in the middle of a settings save: regular files named ".tonvale-save-" followed
// by a decimal number, and nothing else. A staged file touched within the last minute may belong
// to a save of another instance that is running now, so it stays.
void removeStaleSaves(const std::string& folder);

// Whether the stored settings at `settingsPath` choose English (`languageMode` "en"); false when
// there are none or they cannot be read. The caller holds the settings' lock.
bool storedEnglish(const std::string& settingsPath);

}  // namespace sorvinta::service

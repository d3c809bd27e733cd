// The per-user configuration folder: settings.json and the web engine's data live there.
#pragma once
#include <optional>
#include <string>

namespace sorvinta::host {

// The user configuration folder: XDG_CONFIG_HOME when it is set and absolute, else HOME + "/.config"
// when HOME is absolute; none when neither gives an absolute folder. Takes the two variables'
// values (null = unset) so that it reads nothing else.
std::optional<std::string> userConfigFolder(const char* xdgConfigHome, const char* home);

// The editor's own folder below the user configuration folder.
std::string configFolder(const std::string& userFolder);

// Creates `folder` and every missing parent with permission bits 0700. True when the folder
// exists as a folder afterwards (an existing one is left as it is).
bool makeFolder(const std::string& folder);

}  // namespace sorvinta::host

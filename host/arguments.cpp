#include "host/arguments.h"

#include <unistd.h>

#include <cerrno>

namespace sorvinta::host {

std::vector<std::string> startFiles(std::span<const char* const> args, const std::string& cwd) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string arg = args[i] ? args[i] : "";
    if (i == 0 && arg == "--") continue;
    // An empty argument names nothing; it keeps its place as an empty path, which the drop skips.
    if (arg.empty() || arg[0] == '/' || cwd.empty()) {
      paths.push_back(arg);
    } else {
      paths.push_back(cwd.back() == '/' ? cwd + arg : cwd + "/" + arg);
    }
  }
  return paths;
}

std::string currentFolder() {
  std::vector<char> buf(4096);
  for (;;) {
    // Only an absolute answer is a folder that names can be taken against.
    if (::getcwd(buf.data(), buf.size())) return buf[0] == '/' ? std::string(buf.data()) : std::string();
    if (errno != ERANGE) return {};
    buf.resize(buf.size() * 2);
  }
}

}  // namespace sorvinta::host

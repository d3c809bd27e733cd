// Running the independent readers (ogginfo, vorbiscomment, flac, metaflac, sox, oggenc, ffprobe)
// on files a test writes into a scratch folder of its own.
#pragma once
#include <filesystem>
#include <string>

#include "core/bytes.h"

namespace test {

struct RunResult {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Runs a command through the shell; arguments must already be quoted (see `quote`).
RunResult run(const std::string& command);
std::string quote(const std::filesystem::path& p);
bool haveTool(const std::string& name);

// A fresh folder under the system's temporary folder, removed with its contents at the end.
struct Scratch {
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::filesystem::path path(const std::string& name) const { return dir / name; }
  std::filesystem::path dir;
};

void writeFile(const std::filesystem::path& p, sorvinta::View bytes);
sorvinta::Bytes readFile(const std::filesystem::path& p);

}  // namespace test

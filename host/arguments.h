// The command line: `sorvinta FILE...`. The editor has no options, so every argument names a file
// that it starts with, in the library as if it had been dropped on the window.
#pragma once
#include <span>
#include <string>
#include <vector>

namespace sorvinta::host {

// The file names among `args` (the arguments after the program's name), in their order, each
// made absolute against `cwd` when relative. An argument that begins with "-" is a file name like
// any other; only a first "--" is left out, as the mark that ends options wherever there are
// options, so that `sorvinta -- -a.wav` opens "-a.wav". With `cwd` empty (the current folder
// cannot be told) relative names stay relative, and the drop's checks refuse them. Nothing is
// cleaned or looked up here: the drop's road does both.
std::vector<std::string> startFiles(std::span<const char* const> args, const std::string& cwd);

// The current folder, or empty when it cannot be told (it was removed, for one).
std::string currentFolder();

}  // namespace sorvinta::host

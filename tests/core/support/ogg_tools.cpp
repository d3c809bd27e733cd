/*
 * Gives tests a shell, a scratch folder and whole-file reading and writing. Commands go through
 * run, with paths made into single shell words by quote; haveTool is a run that looks only at the
 * status.
 */
#include "support/ogg_tools.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace test {

RunResult run(const std::string& command) {
  RunResult r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
  int st = pclose(p);
  // A shell that did not exit normally gives -1, the same as a popen that failed.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string quote(const std::filesystem::path& p) {
  std::string s = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds \' and reopens
  // it: it's becomes 'it'\''s'.
  for (char c : p.string()) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return s + "'";
}

bool haveTool(const std::string& name) { return run("command -v " + name + " >/dev/null").status == 0; }

Scratch::Scratch() {
  std::random_device rd;
  dir = std::filesystem::temp_directory_path() /
        ("sorvinta-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
}

Scratch::~Scratch() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

void writeFile(const std::filesystem::path& p, sorvinta::View bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

sorvinta::Bytes readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + p.string());
  return sorvinta::Bytes(std::istreambuf_iterator<char>(f), {});
}

}  // namespace test

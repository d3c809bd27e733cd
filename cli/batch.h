// What the batch commands share: the audio files named on the command line (folders walked),
// the progress line on standard error, and one line per file that failed.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace sorvinta::cli {

// The files to work on, in a stable order: each argument in the order given; a folder is walked
// recursively and gives its regular files with an audio extension (any letter case), sorted by
// path, links neither followed nor listed. A missing argument, or a folder that cannot be read, is
// added to `problems` as "path: reason".
std::vector<std::string> audioFiles(const std::vector<std::string>& args, std::vector<std::string>& problems);

// The last path element ("b.wav" of "a/b.wav").
std::string baseName(const std::string& path);

// "sorvinta-cli: PATH: MESSAGE" on standard error, the job goes on.
void reportFailure(const std::string& path, const std::string& message);

// Progress of a job over `total` files on standard error: a bar redrawn in place when standard
// error is a terminal, else a line at every tenth. Silent for a single file.
class ProgressLine {
 public:
  ProgressLine(std::string job, size_t total);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  // One more file is done.
  void step();

 private:
  std::string job_;
  size_t total_, done_ = 0;
  int tenth_ = 0;
  bool tty_, shown_ = false;
};

}  // namespace sorvinta::cli

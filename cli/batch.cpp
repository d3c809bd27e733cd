/*
 * Turns command-line arguments into a flat list of files and reports on standard error while the
 * caller works through it. audioFiles carries on past an argument it cannot use and leaves the
 * reason in `problems` for the caller to print. ProgressLine then counts one step per file and
 * ends its bar in the destructor.
 */
#include "cli/batch.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "cli/language.h"
#include "service/files/fs.h"

namespace sorvinta::cli {

namespace fs = std::filesystem;

std::vector<std::string> audioFiles(const std::vector<std::string>& args,
                                    std::vector<std::string>& problems) {
  std::vector<std::string> out;
  for (const std::string& arg : args) {
    std::error_code ec;
    // The link itself is examined, so a link to a folder is listed like a file, not walked.
    const auto st = fs::symlink_status(arg, ec);
    if (ec || st.type() == fs::file_type::not_found) {
      problems.push_back(arg + ": " + (ec ? ec.message() : "no such file or folder"));
      continue;
    }
    if (st.type() != fs::file_type::directory) {
      out.push_back(arg);  // named by the user: read whatever its extension
      continue;
    }
    std::vector<std::string> found;
    fs::recursive_directory_iterator it(arg, fs::directory_options::none, ec), end;
    if (ec) {
      problems.push_back(arg + ": " + ec.message());
      continue;
    }
    for (; it != end; it.increment(ec)) {
      if (ec) {
        problems.push_back(arg + ": " + ec.message());
        break;
      }
      std::error_code typeError;
      if (it->symlink_status(typeError).type() != fs::file_type::regular) continue;
      const std::string path = it->path().string();
      if (service::audioExtension(service::extension(path))) found.push_back(path);
    }
    // Directory order is unspecified; sorting within one argument keeps the arguments' own order.
    std::sort(found.begin(), found.end());
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

std::string baseName(const std::string& path) { return service::lastElement(path); }

void reportFailure(const std::string& path, const std::string& message) {
  std::cerr << "sorvinta-cli: " << path << ": " << spoken(message) << '\n';
}

ProgressLine::ProgressLine(std::string job, size_t total)
    : job_(std::move(job)), total_(total), tty_(::isatty(STDERR_FILENO) == 1) {}

ProgressLine::~ProgressLine() {
  if (tty_ && shown_) std::cerr << '\n';
}

void ProgressLine::step() {
  ++done_;
  if (total_ < 2) return;
  if (tty_) {
    constexpr size_t width = 30;
    // 7 of 20 gives 7 * 30 / 20 = 10 marks and 20 dots; more steps than `total_` would wrap the
    // subtraction below.
    const size_t filled = done_ * width / total_;
    std::cerr << '\r' << job_ << " [" << std::string(filled, '#') << std::string(width - filled, '.') << "] "
              << done_ << '/' << total_ << std::flush;
    shown_ = true;
    return;
  }
  // With 25 files, step 3 gives 30 / 25 = 1 and prints, step 4 gives 1 again and stays silent.
  const int tenth = int(done_ * 10 / total_);
  if (tenth > tenth_ || done_ == total_) {
    tenth_ = tenth;
    std::cerr << job_ << ": " << done_ << '/' << total_ << '\n';
  }
}

}  // namespace sorvinta::cli

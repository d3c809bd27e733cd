// sorvinta-testserver: the real service on a loopback port with scripted dialogs, for tests that
// drive the page in a browser without a window.
//   sorvinta-testserver --page FILE --notices FILE --config DIR [--dialogs FILE]
// Prints the page URL as its first line of standard output, then serves until SIGTERM, SIGINT or
// the page's quit. The dialogs file holds one line per dialog, used in order and read afresh at
// each dialog (so a test may append lines while the server runs): for the open dialog the chosen
// absolute paths separated by TAB, for the save dialog one absolute path, or "cancel". A dialog
// with no line left is cancelled.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/move.h"
#include "service/files/settings.h"
#include "service/host.h"
#include "service/server.h"

namespace {

using sorvinta::service::Failure;
using sorvinta::service::Status;

int usage() {
  std::cerr << "usage: sorvinta-testserver --page FILE --notices FILE --config DIR [--dialogs FILE]\n";
  return 2;
}

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return bool(in) || in.eof();
}

// The next unused line of the dialogs file; "cancel" when none is left.
class Script {
 public:
  explicit Script(std::string path) : path_(std::move(path)) {}
  std::string next() {
    std::lock_guard lock(mu_);
    std::string text;
    if (path_.empty() || !readFile(path_, text)) return "cancel";
    std::istringstream lines(text);
    std::string line;
    for (size_t i = 0; std::getline(lines, line); ++i) {
      if (i < used_) continue;
      ++used_;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    return "cancel";
  }

 private:
  std::string path_;
  std::mutex mu_;
  size_t used_ = 0;
};

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t tab = line.find('\t', from);
    std::string part = line.substr(from, tab == std::string::npos ? std::string::npos : tab - from);
    if (!part.empty()) out.push_back(part);
    if (tab == std::string::npos) return out;
    from = tab + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string page, notices, config, dialogs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    std::string v = argv[++i];
    if (a == "--page")
      page = v;
    else if (a == "--notices")
      notices = v;
    else if (a == "--config")
      config = v;
    else if (a == "--dialogs")
      dialogs = v;
    else
      return usage();
  }
  if (page.empty() || notices.empty() || config.empty()) return usage();

  std::string pageText, noticesText;
  if (!readFile(page, pageText)) return std::cerr << "cannot read " << page << "\n", 1;
  if (!readFile(notices, noticesText)) return std::cerr << "cannot read " << notices << "\n", 1;

  // Signals are taken by one thread with sigwait, so every other thread starts with them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGUSR1);  // sent by closeWindow to itself
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // As the editor does at start-up: what a killed earlier run left in the folder goes.
  sorvinta::service::removeStaleSaves(config);

  auto [listener, err] = sorvinta::service::listenLoopback();
  if (err) return std::cerr << err->message << "\n", 1;
  auto host = sorvinta::service::newHost(listener->address(), config + "/settings.json", std::move(pageText),
                                         std::move(noticesText));
  if (auto [text, renderErr] = host->render(); renderErr) return std::cerr << renderErr->message << "\n", 1;

  Script script(dialogs);
  host->chooseOpen = [&script](const std::string&) -> std::pair<std::vector<std::string>, Status> {
    std::string line = script.next();
    if (line == "cancel") return {{}, sorvinta::service::errCancelled()};
    return {splitTabs(line), std::nullopt};
  };
  host->chooseSave = [&script](const std::string&, bool,
                               const std::string&) -> std::pair<std::string, Status> {
    std::string line = script.next();
    if (line == "cancel" || line.empty()) return {{}, sorvinta::service::errCancelled()};
    return {line, std::nullopt};
  };
  host->replace = [](const std::string& from, const std::string& to, bool replaceExisting) -> Status {
    if (auto ec = sorvinta::host::move(from, to, replaceExisting)) return Failure{ec.message(), false, ec};
    return std::nullopt;
  };
  pthread_t mainThread = pthread_self();
  host->closeWindow = [mainThread] { pthread_kill(mainThread, SIGUSR1); };

  sorvinta::service::Server server(*host, *listener);
  std::thread serving([&server] { server.serve(); });

  std::cout << host->pageURL() << std::endl;

  int sig = 0;
  while (sigwait(&stopSignals, &sig) != 0) {
  }
  server.close();
  serving.join();
  listener->close();
  return 0;
}

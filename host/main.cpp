// The editor's start-up: each step in its fixed order, each failure shown in a message box and
// ending the process; what a step made is released by RAII in reverse order, so a failing step
// leaves only the clean-up of the steps before it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "host/arguments.h"
#include "host/compat.h"
#include "host/config.h"
#include "host/dialogs.h"
#include "host/dispatch.h"
#include "host/guard.h"
#include "host/message.h"
#include "host/replace.h"
#include "host/startup.h"
#include "host/window.h"
#include "service/files/settings.h"
#include "service/host.h"
#include "service/server.h"

extern "C" const unsigned char sorvintaPage[], sorvintaPage_end[];
extern "C" const unsigned char sorvintaNotices[], sorvintaNotices_end[];
extern "C" const unsigned char sorvintaIcon[], sorvintaIcon_end[];
extern "C" const unsigned char sorvintaBridge[], sorvintaBridge_end[];

namespace {

using namespace sorvinta;

std::string embedded(const unsigned char* begin, const unsigned char* end) {
  return std::string(reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin));
}

// The web engine is usable when its library answers and, with a display, a context of it can be
// made (an ephemeral one touches no disk). Without a display no context can be made at all; then
// the later steps still report what they find on standard error, and the window step fails.
bool engineUsable(bool display) {
  if (webkit_get_major_version() < 2) return false;
  if (!display) return true;
  auto context = host::GRef<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
  return static_cast<bool>(context);
}

// Shows a start-up failure; main then returns 0 after the clean-up registered so far.
int stop(GtkWindow* owner, const std::string& text) {
  host::message(owner, text, host::kStyleError);
  return 0;
}

// Serves on a thread of its own from construction; on destruction closes the server (listener and
// every connection at once) and waits for the thread.
class ServerTask {
 public:
  explicit ServerTask(service::Server& server) : server_(server), thread_([&server] { server.serve(); }) {}
  ~ServerTask() {
    server_.close();
    thread_.join();
  }
  ServerTask(const ServerTask&) = delete;
  ServerTask& operator=(const ServerTask&) = delete;

 private:
  service::Server& server_;
  std::thread thread_;
};

// `startFiles`: the absolute paths named on the command line.
int run(std::vector<std::string> startFiles) {
  // 1. This thread is the window thread: it made GTK's connection to the display and runs the
  //    main loop, every dialog and every message box. No arguments reach GTK: the editor has no
  //    command-line options, so none of GTK's own may take a file name away.
  const bool display = gtk_init_check(nullptr, nullptr);

  // 2. The web engine.
  if (!engineUsable(display)) return stop(nullptr, host::kEngineMissing);

  // 3. and 4. The configuration folder.
  const auto user = host::userConfigFolder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  if (!user) return stop(nullptr, host::kConfigUnknown);
  const std::string config = host::configFolder(*user);
  if (!host::makeFolder(config)) return stop(nullptr, host::kConfigUncreatable);
  service::removeStaleSaves(config);  // what a run killed during a settings save left behind

  // 5. The loopback listener; closed last. A failure is a message, also when the network layer
  //    reports it by throwing (no descriptors left, for one).
  std::unique_ptr<service::Listener> listener;
  try {
    auto [made, listenStatus] = service::listenLoopback();
    if (!listenStatus) listener = std::move(made);
  } catch (const std::exception&) {
  }
  if (!listener) return stop(nullptr, host::kListenFailed);

  // 6. The service record.
  auto record = service::newHost(listener->address(), config + "/settings.json",
                                 embedded(sorvintaPage, sorvintaPage_end),
                                 embedded(sorvintaNotices, sorvintaNotices_end));
  service::Host& host = *record;
  host.replace = host::replaceFile;

  // 7. The page renders (the text is discarded: every GET renders again).
  if (auto [page, status] = host.render(); status) return stop(nullptr, status->message);

  // 8. The window and its view.
  host::ViewOptions options;
  options.tonvaleDropSource = host.pageURL();
  options.tonvaleDroppedFiles = [&host](const std::string& text, const std::vector<std::string>& paths) {
    return host.dropMessage(text, paths);
  };
  // The command line's files take the drop's road into the library, with its limit of files at
  // once: more than that are all refused, as a drop of them is, and the user is told so.
  if (startFiles.size() > host::kDropFileLimit) {
    host::message(nullptr, host::kTooManyFiles, host::kStyleWarning);
    startFiles.clear();
  }
  // The library the last run ended with comes back by the same road, before the command line's
  // files (users pick up where they left off; a file named again keeps its place in the list),
  // within what one drop may bring: remembered files give way to the command line's. Each file is
  // read and checked again; one that is gone or refused now is listed with its reason.
  const std::string libraryFile = config + "/library.json";
  if (service::remembersLibrary(host.settings)) {
    const auto named = [&startFiles](const std::string& p) {
      return std::find(startFiles.begin(), startFiles.end(), p) != startFiles.end();
    };
    std::vector<std::string> files = service::rememberedLibrary(libraryFile);
    const size_t remembered = files.size();
    for (const auto& path : startFiles)
      if (std::find(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(remembered), path) ==
          files.begin() + static_cast<std::ptrdiff_t>(remembered))
        files.push_back(path);
    size_t over = files.size() > host::kDropFileLimit ? files.size() - host::kDropFileLimit : 0;
    for (size_t i = remembered; over > 0 && i-- > 0;) {
      if (named(files[i])) continue;
      files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
      --over;
    }
    startFiles = std::move(files);
  }
  options.startFiles = std::move(startFiles);
  options.dataPath = config + "/WebKit";
  options.icon = std::span<const unsigned char>(sorvintaIcon, sorvintaIcon_end);
  options.bridgeScript = embedded(sorvintaBridge, sorvintaBridge_end);
  options.english = [&host] { return host.english.load(); };
  auto window = host::Window::create(options, host.pageURL());
  if (!window) return stop(nullptr, host::kWindowFailed);

  // 9. What the routes call back. The queue is closed as soon as the main loop has ended (below).
  auto queue = std::make_shared<host::Dispatch>();
  host::Dispatch& dispatch = *queue;
  host.chooseOpen = host::chooseOpen(dispatch, [w = window.get()] { return w->handle(); });
  host.chooseSave = host::chooseSave(dispatch, [w = window.get()] { return w->handle(); });
  host.closeWindow = host::viaQueue(queue, [w = window.get()] { w->terminate(); });

  // 10. The close guard.
  if (!host::installCloseGuard(window->handle(), host)) return stop(window->handle(), host::kGuardFailed);

  // 11. The server, on a thread of its own; closed first at shutdown.
  service::Server server(host, *listener);
  {
    ServerTask serving(server);

    // 12. and 13. Show the page and run until the window ends or the quit route ends the loop.
    window->navigate(host.pageURL());
    window->run();

    // No window thread any more: a request still waiting for a dialog gets its answer now
    // (cancelled) instead of holding the shutdown for the dialog's whole wait.
    dispatch.close();
  }  // the server and its connections close here, then the window, then the listener
  // What the page listed at the end, for the next start (forgotten when the user turned that off).
  if (auto failed = service::rememberLibrary(host, libraryFile, service::remembersLibrary(host.settings)))
    std::fprintf(stderr, "The library could not be remembered: %s\n", failed->message.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  host::enableSharedMemory();
  const std::span<const char* const> args(argv + 1, argc > 1 ? static_cast<size_t>(argc - 1) : 0);
  return run(host::startFiles(args, host::currentFolder()));
}

// The editor's window layer driven from a test: the same window, view, bridge, drop capture,
// close guard, dialogs and dispatch queue as the editor, over a real service record and server,
// with the record's flags and the dialog functions under the test's control. Commands arrive on
// standard input, one a line; answers leave on standard output, one a line:
//   busy 0|1, dirty 0|1  sets the record's flag; answers "ok"
//   open                 chooseOpen on a request thread; answers "open ok|cancelled|error" and
//                        the paths (TAB-separated) or the message
//   save NAME 0|1        chooseSave(NAME, askReplace) on a request thread; answers
//                        "save ok|cancelled|error" and the path or the message
//   js BODY              runs BODY as an async function in the page; answers "js <JSON result>"
//                        or "js-error <message>"
//   quit                 host.closeWindow(); the loop ends
// Every drop message that reaches the service is reported as "drop <paths TAB-separated>".
// At the end: "exit". Usage: harness PAGE-TEMPLATE BRIDGE-SCRIPT CONFIG-FOLDER [FILE...]
// (the files, absolute paths, take the command line's road into the library, as the editor's own).
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "host/compat.h"
#include "host/dialogs.h"
#include "host/dispatch.h"
#include "host/guard.h"
#include "host/replace.h"
#include "host/window.h"
#include "service/host.h"
#include "service/server.h"

namespace {

using namespace sorvinta;

std::mutex outMu;
void say(const std::string& line) {
  std::lock_guard lock(outMu);
  std::cout << line << '\n' << std::flush;
}

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "\t" : "") + v[i];
  return s;
}

std::string outcome(const service::Status& st) { return !st ? "ok" : st->cancelled ? "cancelled" : "error"; }

struct JsCall {
  static void done(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
      say(std::string("js-error ") + (error ? error->message : "?"));
      if (error) g_error_free(error);
      return;
    }
    auto owned = host::GRef<JSCValue>::adopt(value);
    host::GText json(jsc_value_to_json(value, 0));
    say(std::string("js ") + (json ? json.get() : "undefined"));
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: harness PAGE-TEMPLATE BRIDGE-SCRIPT CONFIG-FOLDER [FILE...]\n";
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "harness: no display\n";
    return 1;
  }
  const std::string config = argv[3];
  auto [listener, status] = service::listenLoopback();
  if (!listener || status) return 1;
  auto record = service::newHost(listener->address(), config + "/settings.json", slurp(argv[1]), "notices\n");
  service::Host& host = *record;
  host.replace = host::replaceFile;  // the editor's own move, so that saves finish as in the editor

  host::ViewOptions options;
  options.tonvaleDropSource = host.pageURL();
  options.tonvaleDroppedFiles = [&host](const std::string& text, const std::vector<std::string>& paths) {
    say("drop " + joined(paths));
    return host.dropMessage(text, paths);
  };
  options.dataPath = config + "/WebKit";
  options.bridgeScript = slurp(argv[2]);
  options.startFiles.assign(argv + 4, argv + argc);
  auto window = host::Window::create(options, host.pageURL());
  if (!window) return 1;
  auto queue = std::make_shared<host::Dispatch>();
  host::Dispatch& dispatch = *queue;
  host.chooseOpen = host::chooseOpen(dispatch, [w = window.get()] { return w->handle(); });
  host.chooseSave = host::chooseSave(dispatch, [w = window.get()] { return w->handle(); });
  host.closeWindow = host::viaQueue(queue, [w = window.get()] { w->terminate(); });
  if (!host::installCloseGuard(window->handle(), host)) return 1;

  service::Server server(host, *listener);
  std::thread serving([&server] { server.serve(); });

  // Commands are read on a thread of their own; what touches the window goes through the queue.
  std::thread commands([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::istringstream in(line);
      std::string verb;
      in >> verb;
      if (verb == "busy" || verb == "dirty") {
        int v = 0;
        in >> v;
        (verb == "busy" ? host.busy : host.dirty).store(v != 0);
        say("ok");
      } else if (verb == "open") {
        std::thread([&host] {
          std::lock_guard lock(host.dialog);
          auto [paths, st] = host.chooseOpen();
          say("open " + outcome(st) + " " + (st ? st->message : joined(paths)));
        }).detach();
      } else if (verb == "save") {
        std::string name;
        int ask = 0;
        in >> name >> ask;
        std::thread([&host, name, ask] {
          std::lock_guard lock(host.dialog);
          auto [path, st] = host.chooseSave(name, ask != 0);
          say("save " + outcome(st) + " " + (st ? st->message : path));
        }).detach();
      } else if (verb == "js") {
        std::string body = line.substr(line.find(' ') + 1);
        dispatch([view = window->view(), body] {
          webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr,
                                                         nullptr, &JsCall::done, nullptr);
        });
      } else if (verb == "quit") {
        host.closeWindow();
      }
    }
  });
  commands.detach();  // blocked on standard input; the process ends without it

  window->navigate(host.pageURL());
  window->run();
  dispatch.close();
  server.close();
  serving.join();
  say("exit");
  return 0;
}

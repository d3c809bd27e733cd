// The one window of the editor: a GtkWindow holding the WebKitGTK view that shows the page, its
// main loop, and the secondary windows that show the notices.
#pragma once
#include <functional>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/compat.h"
#include "host/drop.h"
#include "host/script_dialogs.h"

namespace sorvinta::host {

struct ViewOptions {
  std::string tonvaleDropSource;        // the only document a drop message is accepted from
  DroppedFiles tonvaleDroppedFiles;     // message text + dropped paths -> reply text
  std::vector<std::string> startFiles;  // the command line's files, for the page once it asks
  std::string dataPath;                 // the web engine's data folder
  std::string title = "Tonvale Sorvinta | Ver." + std::string(facts::version);
  int width = 1200, height = 810;
  // The smallest window in which the screen still works: both columns, the list, the edit bar
  // and the editor's controls in reach (the main area scrolls); low enough that the side bar
  // drops its start guide.
  int minWidth = 960, minHeight = 640;
  bool centre = true;
  std::span<const unsigned char> icon;         // PNG bytes
  std::string bridgeScript;                    // injected at document start into the page
  PageEnglish english = [] { return false; };  // the page's language, for the script dialogs
};

// Lets the page hold its decoded audio once, in shared memory, when it is cross-origin isolated:
// WebKitGTK honours the isolation headers but leaves JavaScriptCore's SharedArrayBuffer off, and
// its web processes take that option from the environment they inherit. Called first in main,
// before any thread starts; an option already set in the environment is kept.
void enableSharedMemory();

class Window {
 public:
  // Creates the window and its view (shown, not yet navigated); null when the display or the web
  // engine refuses. Navigation is pinned to documents below `pinnedPrefix` (the page's URL).
  static std::unique_ptr<Window> create(const ViewOptions& options, const std::string& pinnedPrefix);
  ~Window();  // destroys the notices windows and the window
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  GtkWindow* handle() const { return window_; }
  WebKitWebView* view() const { return view_; }
  void navigate(const std::string& url);
  // Runs the main loop until terminate() or until the window is destroyed.
  void run();
  // Ends the main loop (window thread only; others go through the dispatch queue).
  void terminate();

 private:
  Window() = default;
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);
  void guardView(WebKitWebView* view);
  bool pinned(const char* uri) const;

  std::string prefix_;
  PageEnglish english_;
  struct LoopUnref {
    void operator()(GMainLoop* l) const { g_main_loop_unref(l); }
  };
  std::unique_ptr<GMainLoop, LoopUnref> loop_;
  GtkWindow* window_ = nullptr;  // owned by GTK's toplevel list; destroyed in ~Window
  WebKitWebView* view_ = nullptr;
  GRef<WebKitWebContext> context_;
  GRef<WebKitUserContentManager> content_;
  std::unique_ptr<DropLayer> drop_;
  std::list<GtkWidget*> secondary_;  // notices windows still open
};

}  // namespace sorvinta::host

// The drop layer of the web view. WebKitGTK gives the page no File objects for a drop, so the
// layer records the paths of the files dragged onto the view itself, and hands them to the
// service with the drop message that the page posts through the injected bridge
// (window.chrome.webview). The reply goes back to the page as a `message` event.
// The files the editor was started with take the same road: they wait here until the page, once
// it has started, asks with a drop message that carries no files.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "host/compat.h"
#include "sorvinta/facts.h"

namespace sorvinta::host {

// The service's drop handling: the whole message text and the dropped paths -> the reply text,
// empty for no reply.
using DroppedFiles = std::function<std::string(const std::string&, const std::vector<std::string>&)>;

inline constexpr std::string_view kDropPrefix = facts::dropPrefix;
inline constexpr const char* kBridgeHandler = "tonvale";  // the bridge's script-message handler
inline constexpr size_t kDropFileLimit = facts::dropFileLimit;  // files one drop may bring

class DropLayer {
 public:
  // Connects the capture to `view` and the bridge's message handler to `content`. Messages are
  // accepted only while the view shows exactly `dropSource`. `startFiles` (absolute paths) go to
  // the first drop message that comes without files.
  DropLayer(WebKitWebView* view, WebKitUserContentManager* content, std::string dropSource,
            DroppedFiles droppedFiles, std::vector<std::string> startFiles = {});
  ~DropLayer();
  DropLayer(const DropLayer&) = delete;
  DropLayer& operator=(const DropLayer&) = delete;

  // True when `message` is a drop message, whatever became of it; then `reply` is the JSON text to
  // post back (empty: none). False: not a drop message, left for ordinary handling. A message
  // posted with files (`withFiles`) brings the paths of the last drag; one without, the start
  // files, once; later ones none.
  bool tonvaleHandleDroppedFiles(const std::string& message, bool withFiles, std::string& reply);

  // The paths of the files of the last drag onto the view, in drag order (a URI that names no
  // local file keeps its place as an empty text); none when the drag brought more than
  // kDropFileLimit. Taking them clears them, so a later message never reuses an old drag.
  std::vector<std::string> tnDroppedFilePaths();

  // Records a drag's URI list (what the capture does with the view's drag data).
  void record(const void* drag, char** uris);

 private:
  static void onDragData(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint, gpointer);
  static gboolean onMessage(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);

  GRef<WebKitWebView> view_;
  GRef<WebKitUserContentManager> content_;
  std::string dropSource_;
  DroppedFiles droppedFiles_;
  std::vector<std::string> paths_;
  std::vector<std::string> startFiles_;  // until a message without files has taken them
  const void* drag_ = nullptr;  // identity of the drag the paths came from; never dereferenced
  gulong dragHandler_ = 0, messageHandler_ = 0;
};

}  // namespace sorvinta::host

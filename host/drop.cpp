#include "host/drop.h"

#include <cstring>
#include <utility>

namespace sorvinta::host {

DropLayer::DropLayer(WebKitWebView* view, WebKitUserContentManager* content, std::string dropSource,
                     DroppedFiles droppedFiles, std::vector<std::string> startFiles)
    : view_(GRef<WebKitWebView>::ref(view)),
      content_(GRef<WebKitUserContentManager>::ref(content)),
      dropSource_(std::move(dropSource)),
      droppedFiles_(std::move(droppedFiles)),
      startFiles_(std::move(startFiles)) {
  // Connected before WebKit's own handling (the class handler runs last), and it returns nothing,
  // so the emission goes on and the page still sees the drop.
  dragHandler_ = g_signal_connect(view, "drag-data-received", G_CALLBACK(&DropLayer::onDragData), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, nullptr);
  messageHandler_ = g_signal_connect(content, "script-message-with-reply-received::tonvale",
                                     G_CALLBACK(&DropLayer::onMessage), this);
}

DropLayer::~DropLayer() {
  // A destroyed view has already dropped its handlers.
  if (g_signal_handler_is_connected(view_.get(), dragHandler_))
    g_signal_handler_disconnect(view_.get(), dragHandler_);
  if (g_signal_handler_is_connected(content_.get(), messageHandler_))
    g_signal_handler_disconnect(content_.get(), messageHandler_);
  webkit_user_content_manager_unregister_script_message_handler(content_.get(), kBridgeHandler);
}

void DropLayer::record(const void* drag, char** uris) {
  if (drag != drag_) paths_.clear();  // a new drag: what an earlier one left is stale
  drag_ = drag;
  if (!uris) return;
  paths_.clear();
  for (char** u = uris; *u; ++u) {
    GText path(g_filename_from_uri(*u, nullptr, nullptr));
    paths_.emplace_back(path ? path.get() : "");
  }
}

void DropLayer::onDragData(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer self) {
  // WebKit asks for several targets of one drag; only the URI list names files.
  GTextList uris(gtk_selection_data_get_uris(data));
  static_cast<DropLayer*>(self)->record(drag, uris.get());
}

std::vector<std::string> DropLayer::tnDroppedFilePaths() {
  drag_ = nullptr;
  auto paths = std::exchange(paths_, {});
  if (paths.size() > kDropFileLimit) paths.clear();  // more than a drop may bring: none at all
  return paths;
}

bool DropLayer::tonvaleHandleDroppedFiles(const std::string& message, bool withFiles, std::string& reply) {
  reply.clear();
  if (message.rfind(kDropPrefix, 0) != 0) return false;
  if (!droppedFiles_ || dropSource_.empty() || !view_) return true;
  const char* source = webkit_web_view_get_uri(view_.get());
  if (!source || dropSource_ != source) return true;
  // A message without files never takes a drag's paths: those belong to the page's drop of them.
  auto paths = withFiles ? tnDroppedFilePaths() : std::exchange(startFiles_, {});
  if (paths.size() > kDropFileLimit) paths.clear();
  reply = droppedFiles_(message, paths);
  return true;
}

gboolean DropLayer::onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer self) {
  JSCContext* js = jsc_value_get_context(value);
  // The bridge sends {message: text, withFiles: boolean}. Only text messages mean anything to the
  // host; anything else gets no reply.
  GRef<JSCValue> text, withFiles;
  if (jsc_value_is_object(value)) {
    text = GRef<JSCValue>::adopt(jsc_value_object_get_property(value, "message"));
    withFiles = GRef<JSCValue>::adopt(jsc_value_object_get_property(value, "withFiles"));
  }
  if (!text || !jsc_value_is_string(text.get())) {
    auto none = GRef<JSCValue>::adopt(jsc_value_new_null(js));
    webkit_script_message_reply_return_value(reply, none.get());
    return TRUE;
  }
  const bool attached =
      withFiles && jsc_value_is_boolean(withFiles.get()) && jsc_value_to_boolean(withFiles.get());
  std::string message;
  if (GBytes* bytes = jsc_value_to_string_as_bytes(text.get())) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    message.assign(data ? data : "", data ? size : 0);
    g_bytes_unref(bytes);
  }
  std::string answer;
  GRef<JSCValue> out;
  if (static_cast<DropLayer*>(self)->tonvaleHandleDroppedFiles(message, attached, answer)) {
    out = GRef<JSCValue>::adopt(answer.empty() ? jsc_value_new_null(js)
                                               : jsc_value_new_from_json(js, answer.c_str()));
  } else {
    // Not a drop: the host binds nothing else, so the message comes back to the page unchanged.
    out = GRef<JSCValue>::adopt(jsc_value_new_string(js, message.c_str()));
  }
  if (!out) out = GRef<JSCValue>::adopt(jsc_value_new_null(js));
  webkit_script_message_reply_return_value(reply, out.get());
  return TRUE;
}

}  // namespace sorvinta::host

#include "host/script_dialogs.h"

#include <algorithm>
#include <memory>

#include "host/message.h"
#include "sorvinta/dictionary.h"

namespace sorvinta::host {

namespace {

// The texts of the boxes, each a key of the page's dictionary.
constexpr std::string_view kOK = "OK";
constexpr std::string_view kCancel = "キャンセル";
// The engine gives no text of the page's own for the question before leaving; the page asks it
// only while unsaved edits or a save would be lost.
constexpr std::string_view kLeaveQuestion = "未保存の変更を破棄しますか？";

// One box on screen and the page's dialog it answers. The page waits until the dialog is closed,
// so the dialog is kept (one reference) until then.
struct Pending {
  WebKitScriptDialog* dialog;
  GtkWidget* entry = nullptr;  // the prompt's text field
  bool answered = false;
};

void onResponse(GtkDialog* box, int response, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  if (p->answered) return;
  p->answered = true;
  const bool ok = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(p->dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(p->dialog, ok);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Without a text the page's prompt gives null, as for Cancel.
      if (ok) webkit_script_dialog_prompt_set_text(p->dialog, gtk_entry_get_text(GTK_ENTRY(p->entry)));
      break;
    default:
      break;
  }
  webkit_script_dialog_close(p->dialog);
  gtk_widget_destroy(GTK_WIDGET(box));
}

// Also when the window goes with the box still open: the page is let go with a refusal.
void onDestroy(GtkWidget* box, gpointer data) {
  g_signal_handlers_disconnect_by_data(box, data);
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  if (!p->answered) webkit_script_dialog_close(p->dialog);
  webkit_script_dialog_unref(p->dialog);
}

gboolean onScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  const auto& asked = *static_cast<PageEnglish*>(data);
  const bool english = asked && asked();
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  const bool unload = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
  const std::string text =
      unload ? std::string(spoken(kLeaveQuestion, english)) : webkit_script_dialog_get_message(dialog);

  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* owner = gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
  GtkWidget* box = gtk_message_dialog_new(
      owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | (owner ? GTK_DIALOG_DESTROY_WITH_PARENT : 0)),
      unload                               ? GTK_MESSAGE_WARNING
      : type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO
                                           : GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), kCaption);
  if (!owner) gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) {
    gtk_dialog_add_button(GTK_DIALOG(box), std::string(spoken(kCancel, english)).c_str(),
                          GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(box), std::string(spoken(kOK, english)).c_str(), GTK_RESPONSE_OK);
  // Enter answers as the engine's own boxes did (OK), except before leaving, where the edits that
  // would be lost are kept by the default.
  gtk_dialog_set_default_response(GTK_DIALOG(box), unload ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);

  auto* pending = new Pending{webkit_script_dialog_ref(dialog)};
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    pending->entry = gtk_entry_new();
    const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_entry_set_text(GTK_ENTRY(pending->entry), initial ? initial : "");
    gtk_entry_set_activates_default(GTK_ENTRY(pending->entry), TRUE);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
    gtk_box_pack_start(GTK_BOX(area), pending->entry, FALSE, FALSE, 0);
    gtk_widget_show(pending->entry);
  }
  g_signal_connect(box, "response", G_CALLBACK(onResponse), pending);
  g_signal_connect(box, "destroy", G_CALLBACK(onDestroy), pending);
  gtk_widget_show(box);
  if (pending->entry) gtk_widget_grab_focus(pending->entry);
  return TRUE;  // answered here, later: the engine shows nothing of its own
}

}  // namespace

std::string_view spoken(std::string_view japanese, bool english) {
  if (!english) return japanese;
  const auto& d = facts::dictionary;
  auto it = std::find_if(d.begin(), d.end(), [&](const auto& pair) { return pair.first == japanese; });
  return it == d.end() ? japanese : it->second;
}

void answerScriptDialogs(WebKitWebView* view, PageEnglish english) {
  auto* held = new PageEnglish(std::move(english));
  g_object_set_data_full(
      G_OBJECT(view), "sorvinta-page-english", held,
      +[](gpointer p) { delete static_cast<PageEnglish*>(p); });
  g_signal_connect(view, "script-dialog", G_CALLBACK(onScriptDialog), held);
}

}  // namespace sorvinta::host

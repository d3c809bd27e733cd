/*
 * Builds a GTK dialog from the text and the style, blocks in gtk_dialog_run until the user
 * answers, and maps the response to one of the host's answer numbers; without a display it prints
 * the text and answers at once.
 */
#include "host/message.h"

#include <cstdio>

#include "host/compat.h"

namespace sorvinta::host {

int message(GtkWindow* owner, const std::string& text, int style) {
  const bool question = style == kStyleQuestion;
  if (!gdk_display_get_default()) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    return question ? kAnswerNo : kAnswerOK;
  }
  // The text goes in through "%s", so a percent sign in it is shown as it is.
  GtkWidget* box = gtk_message_dialog_new(
      owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | (owner ? GTK_DIALOG_DESTROY_WITH_PARENT : 0)),
      style == kStyleError ? GTK_MESSAGE_ERROR : GTK_MESSAGE_WARNING,
      question ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), kCaption);
  workaround::showTypeIcon(GTK_MESSAGE_DIALOG(box), style == kStyleError ? "dialog-error" : "dialog-warning");
  if (!owner) gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  // Enter on an unchanged question keeps the window: the safe answer is the default.
  if (question) {
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_NO);
    if (GtkWidget* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_NO))
      gtk_widget_grab_focus(no);
  }
  const int response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  if (!question) return kAnswerOK;
  // Closing the box gives a response other than YES, and so counts as No.
  return response == GTK_RESPONSE_YES ? kAnswerYes : kAnswerNo;
}

}  // namespace sorvinta::host

#include "host/guard.h"

#include "host/message.h"

namespace sorvinta::host {

CloseStep closeStep(bool busy, bool dirty) {
  // A running save wins: the user is never offered to discard while the file is being written.
  if (busy) return CloseStep::refuseBusy;
  if (dirty) return CloseStep::askDiscard;
  return CloseStep::close;
}

gboolean closeGuard(GtkWidget* window, GdkEvent*, gpointer hostp) {
  auto& host = *static_cast<service::Host*>(hostp);
  switch (closeStep(host.busy.load(), host.dirty.load())) {
    case CloseStep::refuseBusy:
      message(GTK_WINDOW(window), kSaveRunning, kStyleWarning);
      return TRUE;
    case CloseStep::askDiscard:
      return message(GTK_WINDOW(window), kDiscardQuestion, kStyleQuestion) == kAnswerYes ? FALSE : TRUE;
    case CloseStep::close:
      break;
  }
  return FALSE;  // GTK destroys the window; its destroy handler ends the main loop
}

bool installCloseGuard(GtkWindow* window, service::Host& host) {
  return g_signal_connect(window, "delete-event", G_CALLBACK(closeGuard), &host) != 0;
}

}  // namespace sorvinta::host

// The close guard: a close of the window (title bar, Alt+F4, the window manager) is refused while
// a save runs and asks before unsaved edits are discarded.
#pragma once
#include <gtk/gtk.h>

#include "service/host.h"

namespace sorvinta::host {

inline constexpr const char* kSaveRunning =
    "保存処理が終わってから閉じてください。\nWait for the save to finish before closing.";
inline constexpr const char* kDiscardQuestion =
    "未保存の編集があります。破棄して閉じますか？\nDiscard unsaved edits and close?";

// What a close request does, from the two flags: refused with the warning (busy), asked (dirty),
// or let through. The answer of the question decides the second case.
enum class CloseStep { refuseBusy, askDiscard, close };
CloseStep closeStep(bool busy, bool dirty);

// The window's delete-event handler; `host` is the service record. Returns TRUE to keep the window.
gboolean closeGuard(GtkWidget* window, GdkEvent* event, gpointer host);

// Connects closeGuard to `window`; false when GTK refused the connection.
bool installCloseGuard(GtkWindow* window, service::Host& host);

}  // namespace sorvinta::host

// The native open and save dialogs, and the two functions the service's routes call to show them.
#pragma once
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/dispatch.h"
#include "service/host.h"

namespace sorvinta::host {

// How long a request waits for the window thread to answer a dialog.
inline constexpr std::chrono::seconds kDialogWait{600};

// Shows the open dialog (empty `name`: several audio files) or the save dialog (`name` is the
// suggested file name; the dialog asks before replacing an existing file exactly when `askReplace`),
// starting in `folder` when that is a folder (else where GTK starts by itself).
// Returns absolute paths in the dialog's order, errCancelled() when closed without a choice, or
// "invalid selected basename" when a choice is not a local absolute path. Window thread only.
std::pair<std::vector<std::string>, service::Status> dialog(GtkWindow* owner, const std::string& name,
                                                            bool askReplace, const std::string& folder = {});

// Runs `show` on the window thread through `dispatch` and waits at most `wait` for its result.
// None in time, or the queue dropped `show` unrun (shutdown): errCancelled() with no paths; a
// result that comes later is dropped. Called on request threads, never on the window thread.
using DialogResult = std::pair<std::vector<std::string>, service::Status>;
DialogResult awaitDialog(Dispatch& dispatch, std::function<DialogResult()> show,
                         std::chrono::milliseconds wait = kDialogWait);

// chooseOpen and chooseSave for the service record: each runs `dialog` on the window thread
// through `dispatch` and waits at most kDialogWait for it (then errCancelled(); a later answer is
// dropped). Called on request threads, never on the window thread. The routes hold host.dialog.
// `owner` is asked on the window thread for the window that owns the dialog (null: none, e.g.
// once the window is gone); it must stay callable while the dispatch queue is open.
using ChooseOpen = decltype(service::Host::chooseOpen);
using ChooseSave = decltype(service::Host::chooseSave);
using Owner = std::function<GtkWindow*()>;
ChooseOpen chooseOpen(Dispatch& dispatch, Owner owner);
ChooseSave chooseSave(Dispatch& dispatch, Owner owner);

}  // namespace sorvinta::host

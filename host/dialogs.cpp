/*
 * Turns a blocking call on a request thread into a native GTK file dialog on the window thread.
 * The closures made by chooseOpen and chooseSave queue a call to dialog through the dispatch
 * queue, and awaitDialog blocks on a future until that call delivers its paths and status. The
 * closures hold the queue by reference, so it must outlive them.
 */
#include "host/dialogs.h"

#include <future>
#include <memory>

#include "host/compat.h"
#include "host/filters.h"

namespace sorvinta::host {

namespace {

using Result = std::pair<std::vector<std::string>, service::Status>;

// The filter is also made the current one, so the dialog opens with it already applied.
void addFilter(GtkFileChooser* chooser, const Filter& f) {
  GtkFileFilter* filter = gtk_file_filter_new();  // floating: the chooser takes it
  gtk_file_filter_set_name(filter, f.description.c_str());
  for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, caseless(p).c_str());
  gtk_file_chooser_add_filter(chooser, filter);
  gtk_file_chooser_set_filter(chooser, filter);
}

}  // namespace

// The promise sits behind a shared_ptr because std::function needs a copyable callable and
// std::promise can only be moved. After a timeout the queued function still owns it, so a late
// set_value writes to live state that nobody reads.
Result awaitDialog(Dispatch& dispatch, std::function<Result()> show, std::chrono::milliseconds wait) {
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  // The queued function holds the only promise: if the queue drops it unrun (shutdown), the
  // future reports a broken promise and the request ends as cancelled instead of waiting.
  dispatch([promise = std::move(promise), show = std::move(show)] { promise->set_value(show()); });
  if (future.wait_for(wait) != std::future_status::ready) return {{}, service::errCancelled()};
  try {
    return future.get();
  } catch (const std::future_error&) {
    return {{}, service::errCancelled()};
  }
}

Result dialog(GtkWindow* owner, const std::string& name, bool askReplace, const std::string& folder) {
  // The name alone picks the mode: empty opens, anything else saves.
  const bool save = !name.empty();
  auto native = GRef<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
      save ? kSaveTitle : kOpenTitle, owner,
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
  auto* chooser = GTK_FILE_CHOOSER(native.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native.get()), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!folder.empty() && g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR))
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  if (save) {
    addFilter(chooser, saveFilter(name));
    gtk_file_chooser_set_current_name(chooser, name.c_str());
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, askReplace ? TRUE : FALSE);
  } else {
    addFilter(chooser, openFilter());
    gtk_file_chooser_set_select_multiple(chooser, TRUE);
  }
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native.get())) != GTK_RESPONSE_ACCEPT)
    return {{}, service::errCancelled()};

  std::vector<std::string> paths;
  // The caller owns both the list and a reference to each file. Adopting each element releases the
  // files one by one, which leaves only the nodes for g_slist_free.
  GSList* files = gtk_file_chooser_get_files(chooser);
  bool bad = false;
  for (GSList* it = files; it; it = it->next) {
    auto file = GRef<GFile>::adopt(static_cast<GFile*>(it->data));
    GText path(g_file_get_path(file.get()));
    if (!path || !g_path_is_absolute(path.get()))
      bad = true;
    else
      paths.emplace_back(path.get());
  }
  g_slist_free(files);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native.get()));
  // One unusable choice fails the whole selection, even when the other paths were good.
  if (bad) return {{}, service::Failure{"invalid selected basename"}};
  if (paths.empty()) return {{}, service::errCancelled()};
  return {std::move(paths), std::nullopt};
}

ChooseOpen chooseOpen(Dispatch& dispatch, Owner owner) {
  return [&dispatch, owner](const std::string& folder) {
    // Captured by value, since this may still run after the request has timed out and its
    // arguments are gone.
    return awaitDialog(dispatch, [owner, folder] { return dialog(owner(), "", false, folder); });
  };
}

ChooseSave chooseSave(Dispatch& dispatch, Owner owner) {
  return [&dispatch, owner](const std::string& name, bool askReplace,
                            const std::string& folder) -> std::pair<std::string, service::Status> {
    // An empty name would show the open dialog instead; the save route always suggests one.
    if (name.empty()) return {"", service::errCancelled()};
    auto [paths, status] = awaitDialog(
        dispatch, [owner, name, askReplace, folder] { return dialog(owner(), name, askReplace, folder); });
    // Cancelling or failing leaves no paths, so the name is empty and the status tells why.
    return {paths.empty() ? std::string() : paths.front(), status};
  };
}

}  // namespace sorvinta::host

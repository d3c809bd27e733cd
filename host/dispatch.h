// The run-on-window-thread queue: any thread hands a function to the window thread, which runs
// the queued functions in order from the GLib main loop.
#pragma once
#include <glib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace sorvinta::host {

class Dispatch {
 public:
  // The queue drains on the thread that runs `context`'s main loop (the default context).
  Dispatch();
  ~Dispatch();
  Dispatch(const Dispatch&) = delete;
  Dispatch& operator=(const Dispatch&) = delete;

  // Queues `f` and returns at once; callable from any thread. After close() the function is
  // destroyed unrun, so whoever waits on what it would have produced learns that it never will.
  void operator()(std::function<void()> f);

  // Refuses further work and drops what is queued. Called once the main loop has ended.
  void close();

 private:
  static gboolean drain(gpointer self);

  std::mutex mu_;
  std::vector<std::function<void()>> queue_;
  guint source_ = 0;  // the pending idle source, 0 when none
  bool closed_ = false;
};

// A function for the service record that runs `f` on the window thread through `dispatch` each
// time it is called. It shares the queue: the quit route calls closeWindow on a task of its own
// that no one waits for, which may run after start-up has let go of the queue; then the queue,
// closed by then, drops `f` unrun instead of being used after its end.
std::function<void()> viaQueue(std::shared_ptr<Dispatch> dispatch, std::function<void()> f);

}  // namespace sorvinta::host

// The run-on-window-thread queue: any thread hands a function to the window thread, which runs
// the queued functions in order from the GLib main loop.
#pragma once
#include <glib.h>

#include <functional>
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

}  // namespace sorvinta::host

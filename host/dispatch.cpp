#include "host/dispatch.h"

#include <utility>

namespace sorvinta::host {

Dispatch::Dispatch() = default;

Dispatch::~Dispatch() { close(); }

void Dispatch::operator()(std::function<void()> f) {
  std::unique_lock lock(mu_);
  if (closed_) {
    lock.unlock();
    f = nullptr;  // destroyed outside the lock: its captures may wake a waiter
    return;
  }
  queue_.push_back(std::move(f));
  if (source_ == 0) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &Dispatch::drain, this, nullptr);
}

void Dispatch::close() {
  std::vector<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(queue_);
    if (source_ != 0) g_source_remove(std::exchange(source_, 0));
  }
}

gboolean Dispatch::drain(gpointer self) {
  auto& d = *static_cast<Dispatch*>(self);
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(d.mu_);
    batch.swap(d.queue_);
    d.source_ = 0;
  }
  // Outside the lock: a function may queue more (it lands in the next batch) or run a dialog.
  for (auto& f : batch) f();
  return G_SOURCE_REMOVE;
}

std::function<void()> viaQueue(std::shared_ptr<Dispatch> dispatch, std::function<void()> f) {
  return [dispatch = std::move(dispatch), f = std::move(f)] { (*dispatch)(f); };
}

}  // namespace sorvinta::host

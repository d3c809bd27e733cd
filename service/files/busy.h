// One save at a time: the save routes win `busy` by compare-and-swap and never wait for it. The
// flag is free again before the route's answer goes out, so a save the page sends the moment it
// has that answer is never refused as busy.
#pragma once

#include <atomic>
#include <utility>

#include "service/host.h"
#include "service/http.h"

namespace sorvinta::service {

class BusyHold {
 public:
  BusyHold(Host& host, ResponseWriter& w) : busy_(host.busy) {
    bool expected = false;
    won_ = busy_.compare_exchange_strong(expected, true);
    if (won_) w.beforeAnswer([this] { release(); });
  }
  BusyHold(const BusyHold&) = delete;
  BusyHold& operator=(const BusyHold&) = delete;
  ~BusyHold() { release(); }
  bool won() const { return won_; }

 private:
  void release() {
    if (std::exchange(won_, false)) busy_.store(false);
  }
  std::atomic<bool>& busy_;
  bool won_ = false;
};

// The request body as a Source for stage and commit.
inline auto bodySource(Request& r) {
  return [&r](char* buf, size_t n) { return r.readBody(buf, n); };
}

}  // namespace sorvinta::service

// One save at a time: the save routes win `busy` by compare-and-swap and never wait for it.
#pragma once

#include <atomic>

#include "service/host.h"
#include "service/http.h"

namespace sorvinta::service {

class BusyHold {
 public:
  explicit BusyHold(Host& host) : busy_(host.busy) {
    bool expected = false;
    won_ = busy_.compare_exchange_strong(expected, true);
  }
  BusyHold(const BusyHold&) = delete;
  BusyHold& operator=(const BusyHold&) = delete;
  ~BusyHold() {
    if (won_) busy_.store(false);
  }
  bool won() const { return won_; }

 private:
  std::atomic<bool>& busy_;
  bool won_ = false;
};

// The request body as a Source for stage and commit.
inline auto bodySource(Request& r) {
  return [&r](char* buf, size_t n) { return r.readBody(buf, n); };
}

}  // namespace sorvinta::service

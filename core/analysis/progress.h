// Progress and cancellation of a long analysis. The analysis calls `report` with its progress
// (0 to 100) at its own checkpoints and looks at `cancel` there: raising it, from the callback
// or from another thread, ends the work at the next checkpoint without a result.
#pragma once
#include <atomic>
#include <functional>

namespace sorvinta {

struct Progress {
  std::function<void(double percent)> report;
  std::atomic<bool> cancel{false};

  void at(double percent) {
    if (report) report(percent);
  }
  bool cancelled() const { return cancel.load(std::memory_order_relaxed); }
};

}  // namespace sorvinta

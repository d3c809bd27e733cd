// Save tickets: a save under a new name is settled in two requests, the destination first
// (native-save-target, with the dialog) and the bytes second (native-save).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "service/host.h"

namespace sorvinta::service {

inline constexpr size_t kTicketLimit = 8192;             // request ids per run, used or not
inline constexpr uint64_t kReportLimit = 8'388'608;      // the loop report "loop-info.csv"
inline constexpr std::chrono::seconds kTicketLife{600};  // from when the destination was settled

using Clock = std::chrono::steady_clock;

struct SaveIntent {
  std::string path;  // the chosen destination, with the proposed extension added where it had none
  bool noReplace = false;
  bool fresh = false;  // grant the written file and answer its record
  uint64_t limit = 0;
  Clock::time_point expires;
};

// The clock tickets expire by; tests put a clock of their own here.
std::function<Clock::time_point()>& ticketClock();

}  // namespace sorvinta::service

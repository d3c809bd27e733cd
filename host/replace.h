// The service's `replace` over the editor's move: the move's system error becomes the error value
// the save routes read, keeping the system code so that an existing destination can be told from
// any other failure.
#pragma once
#include <string>

#include "host/move.h"
#include "service/host.h"

namespace sorvinta::host {

inline service::Status replaceFile(const std::string& from, const std::string& to, bool replaceExisting) {
  if (auto ec = move(from, to, replaceExisting)) return service::Failure{ec.message(), false, ec};
  return std::nullopt;
}

}  // namespace sorvinta::host

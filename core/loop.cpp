#include "core/loop.h"

#include <algorithm>

#include "core/text.h"
#include "sorvinta/facts.h"

namespace sorvinta {

bool isCount(std::string_view kind) {
  return std::find(facts::countKinds.begin(), facts::countKinds.end(), kind) != facts::countKinds.end();
}

bool validNumbers(std::string_view kind, double frames, double start, double end, double count) {
  if (!isSafeInteger(start) || !isSafeInteger(end)) return false;
  if (!(0 <= start) || !(start < end) || !(end <= frames)) return false;
  if (isCount(kind)) {
    // The inclusive last frame and the count both go into unsigned 32-bit fields.
    if (!isInteger(count) || count < 0 || count > 4294967295.0) return false;
    if (!(end <= 4294967296.0)) return false;
  }
  return true;
}

}  // namespace sorvinta

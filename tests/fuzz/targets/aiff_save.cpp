// The AIFF writer on every file the reader accepts: the result reads again with the same length.
#include "core/formats/aiff.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::resaveKeepsTheFile(
      data, size, [](fuzz::View b) { return sorvinta::aiff(b); },
      [](fuzz::View b, const std::optional<fuzz::Loop>& loop) { return sorvinta::aiffSave(b, loop); });
}

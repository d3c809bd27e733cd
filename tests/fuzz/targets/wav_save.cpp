// The WAV writer on every file the reader accepts: the result reads again with the same length.
#include "core/formats/wav.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::resaveKeepsTheFile(
      data, size, [](fuzz::View b) { return sorvinta::wav(b); },
      [](fuzz::View b, const std::optional<fuzz::Loop>& loop) { return sorvinta::wavSave(b, loop); });
}

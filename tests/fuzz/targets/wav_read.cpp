/*
 * Runs the WAV reader on raw fuzz input, tolerating only sorvinta::Error.
 */
#include "core/formats/wav.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    sorvinta::wav(fuzz::View(data, size));
  } catch (const sorvinta::Error&) {
  }
  return 0;
}

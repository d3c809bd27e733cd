/*
 * Runs the AIFF reader, then the decoder if the reader accepts, tolerating only sorvinta::Error.
 */
#include "core/formats/aiff.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    sorvinta::aiff(fuzz::View(data, size));
    sorvinta::aiffDecode(fuzz::View(data, size));
  } catch (const sorvinta::Error&) {
  }
  return 0;
}

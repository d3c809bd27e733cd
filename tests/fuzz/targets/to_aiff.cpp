// The AIFF export on any bytes: what it writes is an AIFF file the reader accepts.
#include "core/formats/aiff.h"
#include "core/formats/wav.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes out;
  sorvinta::Meta w;
  try {
    w = sorvinta::wav(fuzz::View(data, size));
    out = sorvinta::toAIFF(fuzz::View(data, size));
  } catch (const sorvinta::Error&) {
    return 0;
  }
  sorvinta::Meta a = sorvinta::aiff(out);
  FUZZ_CHECK(a.rate == w.rate && a.channels == w.channels);
  return 0;
}

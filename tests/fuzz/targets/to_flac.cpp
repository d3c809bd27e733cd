// The FLAC export on any bytes: what it writes is a FLAC file the reader accepts, of the WAV's
// rate, channels and bits.
#include "core/formats/flac.h"
#include "core/formats/wav.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::View file(data, size);
  fuzz::Bytes out;
  sorvinta::Meta w;
  try {
    w = sorvinta::wav(file);
    out = sorvinta::toFLAC(file);
  } catch (const sorvinta::Error&) {
    return 0;
  }
  try {
    sorvinta::Meta f = sorvinta::flac(out);
    FUZZ_CHECK(f.rate == w.rate && f.channels == w.channels && f.bits == w.bits && f.frames <= w.frames);
  } catch (const sorvinta::Error& e) {
    // A WAV without a single whole frame gives a FLAC of no length, which the reader refuses.
    FUZZ_CHECK(std::string(e.what()) == "FLAC の長さが不明です");
  }
  return 0;
}

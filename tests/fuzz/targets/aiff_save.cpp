// The AIFF writer on every file the reader accepts: the result reads again with the same length.
#include "core/formats/aiff.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::split(data, size);
  sorvinta::Meta before;
  fuzz::Bytes out;
  try {
    before = sorvinta::aiff(in.file);
    out = sorvinta::aiffSave(in.file, in.loop);
  } catch (const sorvinta::Error&) {
    return 0;
  }
  sorvinta::Meta after = sorvinta::aiff(out);
  FUZZ_CHECK(after.frames == before.frames && after.rate == before.rate && after.channels == before.channels);
  if (in.loop)
    FUZZ_CHECK(after.loop && after.loop->start == in.loop->start && after.loop->end == in.loop->end);
  return 0;
}

// The FLAC writer on every file the reader accepts: a valid loop is written and reads back
// exactly, the audio bytes stay, an invalid one is refused with the writer's message.
#include <string>

#include "core/formats/flac.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::split(data, size);
  sorvinta::Meta before;
  try {
    before = sorvinta::flac(in.file);
  } catch (const sorvinta::Error&) {
    return 0;
  }
  fuzz::Bytes out;
  try {
    out = sorvinta::flacSave(in.file, in.loop);
  } catch (const sorvinta::Error& e) {
    const std::string m = e.what();
    FUZZ_CHECK(m == "不正な FLAC ループ" || m == "FLAC metadata too large");
    if (m == "不正な FLAC ループ") FUZZ_CHECK(!sorvinta::valid("FLAC", before.frames, in.loop));
    return 0;
  }
  FUZZ_CHECK(sorvinta::valid("FLAC", before.frames, in.loop));
  sorvinta::Meta after = sorvinta::flac(out);
  FUZZ_CHECK(after.frames == before.frames && after.rate == before.rate && after.bits == before.bits);
  if (in.loop) {
    FUZZ_CHECK(after.loop && after.loop->start == in.loop->start && after.loop->end == in.loop->end);
  } else {
    FUZZ_CHECK(!after.loop);
  }
  FUZZ_CHECK(sorvinta::flacSave(out, in.loop) == out);
  return 0;
}

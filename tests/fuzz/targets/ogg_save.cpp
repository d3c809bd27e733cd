// The Ogg writer on every file the reader accepts (but a copy cut short, which it refuses): the
// result reads again with the same length and stream, carries exactly the loop written, and
// writing it again changes nothing.
#include <string>

#include "core/formats/ogg.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::split(data, size);
  sorvinta::Meta before;
  try {
    before = sorvinta::ogg(in.file);
  } catch (const sorvinta::Error&) {
    return 0;
  }
  fuzz::Bytes out;
  try {
    out = sorvinta::oggSave(in.file, in.loop);
  } catch (const sorvinta::Error& e) {
    FUZZ_CHECK(std::string(e.what()) == "途中で切れた Ogg にはループを保存できません");
    return 0;
  }
  sorvinta::Meta after = sorvinta::ogg(out);  // must not throw
  FUZZ_CHECK(after.frames == before.frames);
  FUZZ_CHECK(after.serial == before.serial);
  FUZZ_CHECK(after.vendor == before.vendor);
  if (in.loop) {
    FUZZ_CHECK(after.loop && after.loop->start == in.loop->start && after.loop->end == in.loop->end);
    FUZZ_CHECK(after.loop->tag == in.loop->tag);
  } else {
    FUZZ_CHECK(!after.loop);
  }
  FUZZ_CHECK(sorvinta::oggSave(out, in.loop) == out);
  return 0;
}

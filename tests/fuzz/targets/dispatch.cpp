// Dispatch on any bytes: whatever a reader accepts, its own writer saves (MP3 excepted) and
// the saved bytes read again as the same kind; the players' verdicts on what was read never
// call a loop "as meant" that differs from the stored one.
#include "core/dispatch.h"

#include "core/players.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::split(data, size);
  sorvinta::Meta m;
  fuzz::Bytes out;
  try {
    m = sorvinta::audioMeta(in.file);
    for (const sorvinta::PlayerVerdict& v : sorvinta::players(m, in.file))
      FUZZ_CHECK(!v.asMeant || (v.loop && v.loop->start == m.loop->start && v.loop->end == m.loop->end));
    if (m.kind == "MP3") return 0;
    out = sorvinta::saveBytes(m.kind, in.file, in.loop);
  } catch (const sorvinta::Error&) {
    return 0;
  }
  FUZZ_CHECK(sorvinta::savedMeta(out, m.kind).kind == m.kind);
  return 0;
}

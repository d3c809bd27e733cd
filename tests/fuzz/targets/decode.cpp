// Every decoder over any bytes: the frames handed out never exceed what the source holds room
// for, and a refusal or failure is a core error, never a crash or a wild allocation.
#include <cstdlib>

#include "core/decode/decoder.h"
#include "core/error.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    sorvinta::ViewSource source(fuzz::View(data, size));
    std::unique_ptr<sorvinta::Decoder> d = sorvinta::openDecoder(source);
    const size_t channels = size_t(d->info().channels);
    while (size_t n = d->decode(4096)) {
      for (size_t c = 0; c < channels; ++c)
        if (d->channel(c).size() != n) std::abort();
    }
    (void)d->status();
  } catch (const sorvinta::Error&) {
  }
  return 0;
}

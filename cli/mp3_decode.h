// The length of an MP3 file in frames as a real decoder (libmpg123) delivers it: the core
// reads only the tag and the first frame header, the length needs the whole decode.
#pragma once
#include <cstdint>

#include "core/bytes.h"

namespace sorvinta::cli {

struct Decoded {
  int64_t frames = 0;
  int64_t rate = 0;
  int64_t channels = 0;
};

// Decodes the whole file; throws sorvinta::Error with libmpg123's message when it fails.
Decoded mp3Decode(View bytes);

}  // namespace sorvinta::cli

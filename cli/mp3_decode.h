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

// Decodes the file's Layer III stream (the bytes `mp3Stream` finds) to its end, or to the end
// a LAME tag records, or to a frame of another stream inside it. Throws sorvinta::Error with
// the reader's refusal, or with libmpg123's message when decoding fails.
Decoded mp3Decode(View bytes);

}  // namespace sorvinta::cli

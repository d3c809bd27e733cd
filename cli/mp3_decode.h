// The length of an MP3 file in frames, and its audio, as a real decoder (libmpg123) delivers
// them: the core finds the stream and reads the tag, the length needs the whole decode.
#pragma once
#include <cstdint>
#include <vector>

#include "core/bytes.h"

namespace sorvinta::cli {

struct Decoded {
  int64_t frames = 0;
  int64_t rate = 0;
  int64_t channels = 0;
  // The decoded audio, one 32-bit float vector of `frames` samples per channel: filled by
  // `mp3Samples` only.
  std::vector<std::vector<float>> samples;
};

// Decodes the file's Layer III stream (the bytes `mp3Stream` finds) to its end, or to the end
// a LAME tag records, or to a frame of another stream inside it. Throws sorvinta::Error with
// the reader's refusal, or with libmpg123's message when decoding fails.
Decoded mp3Decode(View bytes);

// The same decode keeping the samples, so that positions in them are the frames `mp3Decode`
// counts (a decoder that starts at the first byte would put junk or a VBRI frame first).
Decoded mp3Samples(View bytes);

}  // namespace sorvinta::cli

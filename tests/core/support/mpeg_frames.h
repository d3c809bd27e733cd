// Cutting and making whole MPEG audio frames, to edit files that real encoders (lame, ffmpeg)
// wrote: a frame of another stream put before or after the audio, a VBRI information frame put
// in front. The frame lengths are computed here from the header alone, so a fixture never
// depends on the reader it tests.
#pragma once
#include <cstdint>

#include "core/bytes.h"

namespace test {

using sorvinta::Bytes;
using sorvinta::View;

// The length in bytes of the frame whose 4-byte header starts at `offset` (padding included);
// 0 when the bytes there are not a valid Layer I, II or III header.
size_t mpegFrameLength(View file, size_t offset);

// The first `count` whole frames from `offset`, following their lengths. Fails the test (and
// returns what it found so far) when a frame is cut short or the chain breaks.
Bytes mpegFramesAt(View file, size_t offset, size_t count);

// A silent Layer III frame with the 4-byte header `header` that carries a VBRI header (32 bytes
// after the frame header, where Fraunhofer's encoder puts it) announcing `frames` frames and
// `bytes` bytes, with an empty table of contents.
Bytes vbriFrame(View header, uint32_t frames, uint32_t bytes);

}  // namespace test

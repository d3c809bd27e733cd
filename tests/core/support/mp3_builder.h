// A small builder of MP3 files for the tests: ID3v2 tags with text frames, and MPEG audio
// frame headers (the audio itself is not decodable, which the core never needs).
#pragma once
#include <string>
#include <vector>

#include "core/bytes.h"

namespace test {

using sorvinta::Bytes;

// Synchsafe form of n (n < 2^28).
Bytes synchsafe(uint32_t n);

struct Id3Frame {
  std::string id;
  Bytes body;
  uint8_t flags1 = 0, flags2 = 0;
};
// TXXX body: encoding byte, description, NUL, value, in that encoding (0 Latin-1, 1 UTF-16 with
// BOM FF FE, 2 UTF-16BE, 3 UTF-8).
Bytes txxx(const std::string& description, const std::string& value, uint8_t encoding = 3);

// An ID3v2 tag of version `major`; `padding` zero bytes after the frames. Frame sizes are
// synchsafe for version 4 and plain for version 3.
Bytes id3Tag(uint8_t major, const std::vector<Id3Frame>& frames, uint8_t flags = 0, size_t padding = 0);

// A 4-byte MPEG audio frame header. version: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5; layer: 1 = III.
Bytes mpegHeader(int version, int layer, int bitrateIndex, int rateIndex, int mode);

// `frames` copies of one frame of the given header followed by zero bytes.
Bytes mpegFrames(const Bytes& header, size_t frames, size_t frameLength = 417);

}  // namespace test

// MP3 (import only): the loop from the ID3v2 tag's user text frames (LOOPSTART, LOOPLENGTH,
// LOOPEND, LOOPCOUNT) and the rate and channels of the first MPEG Layer III frame header.
// The length in frames needs a real decoder, which the core does not hold: `mp3Info` leaves
// `frames` 0 and the bit rate "—"; the page's decoder or the command-line tool fills them in.
#pragma once
#include <string>

#include "core/bytes.h"
#include "core/meta.h"

namespace sorvinta {

// A synchsafe number: four bytes of seven bits each, most significant first.
// Throws "不正な ID3 サイズ" for a byte above 127.
uint32_t id3Size(View b, size_t offset);

// A text frame body (encoding byte, then text) as UTF-8: 0 ISO-8859-1, 3 UTF-8, 1 and 2
// UTF-16 (little-endian only for 1 with the bytes FF FE first); other encodings give "".
std::string id3Text(View body);

// kind "MP3", rate, channels, loop (tag "length") and id3; frames 0 and bitrate "—".
// Throws Error with the user-facing message on a file it does not accept.
Meta mp3Info(View bytes);

// "n kbps" for the audio after the tag: round((length − id3) × 8 × rate / max(1, frames) / 1000).
std::string mp3Bitrate(const Meta& meta, size_t fileLength);

}  // namespace sorvinta

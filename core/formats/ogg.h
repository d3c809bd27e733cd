// Ogg Vorbis: the page structure, the three Vorbis header packets and the loop held in the
// comment header (LOOPSTART with LOOPLENGTH and/or LOOPEND, in sample frames).
#pragma once
#include <cstdint>
#include <optional>

#include "core/bytes.h"
#include "core/loop.h"
#include "core/meta.h"

namespace sorvinta {

// The Ogg page checksum: CRC-32, polynomial 0x04c11db7, initial 0, most significant bit first,
// no reflection and no final inversion. `crcUpdate` continues a running value.
uint32_t crc(View bytes);
uint32_t crcUpdate(uint32_t r, View bytes);

// Reads one Ogg Vorbis stream: `rate`, `channels`, `frames` (the largest granule position),
// `bitrate` ("n kbps"), `vendor`, `comments` (file order, as bytes), `serial` and the loop.
// Every page's checksum is verified. Throws Error on a file it does not accept; a second
// logical stream (multiplexed or chained) is refused.
Meta ogg(View bytes);

// The whole file with the loop fields of the comment header replaced (no loop: removed). Only
// the pages carrying the comment packet are rebuilt; every other page keeps its body, granule
// and flags, and is renumbered and re-checksummed. The bytes must be a file `ogg` accepts
// (it throws the reader's errors otherwise).
Bytes oggSave(View bytes, const std::optional<Loop>& loop);

}  // namespace sorvinta

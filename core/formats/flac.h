// FLAC: the metadata blocks and the loop held in the VORBIS_COMMENT block, the writer that
// replaces only that block, and an export writer that stores 16/24-bit PCM in verbatim
// subframes. Positions are sample frames; the loop end is exclusive.
#pragma once
#include <cstdint>
#include <optional>

#include "core/bytes.h"
#include "core/loop.h"
#include "core/meta.h"
#include "core/plan.h"

namespace sorvinta {

// Reads "fLaC", the metadata blocks and the first VORBIS_COMMENT block: `rate`, `channels`,
// `bits`, `frames` from STREAMINFO, `vendor` ("Tonvale" without a comment block), `comments`
// and the loop. Audio frames are not examined. Throws Error on a file it does not accept.
Meta flac(View bytes);

// The file with its comment block rebuilt with the loop (no loop: loop fields removed); without
// a comment block one is added after the last block. Every other block and all audio bytes are
// copied as they are. Throws "不正な FLAC ループ" for a loop that is not valid for the file.
Bytes flacSave(View bytes, const std::optional<Loop>& loop);
// The same file as a plan over `bytes`: every block but the comment block is a range of them.
Plan flacSavePlan(View bytes, const std::optional<Loop>& loop);

// A FLAC file of the samples of a 16- or 24-bit mono or stereo WAV, in verbatim subframes of
// 4096 frames, with the WAV's first loop as LOOPSTART/LOOPLENGTH.
Bytes toFLAC(View wavBytes);

// The frame number in FLAC's extended UTF-8 coding (1 to 7 bytes for n < 2^36).
Bytes flUTF(uint64_t n);

// CRC of `width` bits (8 or 16), initial 0, most significant bit first, no reflection, no final
// inversion: CRC-8 (0x07) of frame headers, CRC-16 (0x8005) of frames.
uint32_t flCRC(View bytes, int width, uint32_t polynomial);

}  // namespace sorvinta

// AIFF and AIFF-C: the reader, the sample decoder, the writer of the loop (two markers in
// "MARK" named by the sustain loop of "INST"), and WAV to AIFF conversion. Every other chunk
// passes through byte for byte. All numbers are big-endian.
//
// Markers sit between sample frames: a sustain loop plays from its begin marker up to, not
// including, its end marker, so `end` (exclusive) is the end marker's position itself.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/formats/wav.h"
#include "core/meta.h"
#include "core/plan.h"

namespace sorvinta {

struct Marker {
  uint16_t id = 0;
  uint32_t pos = 0;
  View raw;  // id, position, name with its pad byte; a view into the file's bytes
};

struct AiffFile {
  Meta meta;
  std::vector<Chunk> chunks;
  std::optional<size_t> mark, inst;  // the first MARK and INST chunks, indices into chunks
  std::vector<Marker> markers;
  View data;  // frames × channels × bits / 8 sample bytes
};

// Throws Error with the user-facing message on a file it does not accept.
AiffFile aiffParse(View bytes);
Meta aiff(View bytes);

// The file with `loop` written into MARK and INST; a null loop switches the sustain loop off.
// Markers are reused where one stands at the position and never deleted.
Bytes aiffSave(View bytes, const std::optional<Loop>& loop);
// The same file as a plan over `bytes`: every chunk but MARK and INST is a range of them.
Plan aiffSavePlan(View bytes, const std::optional<Loop>& loop);

// The samples as planar float channels (meta.channels × meta.frames), full scale ±1, by the
// core's AIFF decoder.
std::vector<std::vector<float>> aiffDecode(View bytes);

// An AIFF file with the samples of a 8/16/24-bit integer PCM WAV file and its first loop.
Bytes toAIFF(View wavBytes);

// The 80-bit extended sample rate: read (integer rates 1..384000 only) and write.
int64_t aRate(View b, size_t offset);
Bytes aRateBytes(uint32_t rate);

// One chunk with its pad byte, and the FORM around a list of chunks.
Bytes aChunk(std::string_view id, View body);
Bytes aForm(std::string_view type, const std::vector<View>& chunks);

}  // namespace sorvinta

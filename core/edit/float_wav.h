// 32-bit float WAV files made from decoded audio: the form every kind but WAV takes before an
// edit, and the cut of such an entry.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/bytes.h"
#include "core/edit/edit.h"
#include "core/loop.h"
#include "core/meta.h"

namespace sorvinta {

// Decoded audio as the editor holds it: planar channels of 32-bit float samples, full scale ±1,
// with their own rate and length. The spans are the caller's and must outlive the call.
struct AudioView {
  int64_t rate = 0;
  int64_t frames = 0;
  std::vector<std::span<const float>> channels;
};

// A WAV of format 3 (IEEE float, 32 bits) with "fmt ", "fact" and "data" holding the given
// ranges of `audio`, interleaved by frame. The ranges must lie inside the audio.
Bytes floatWav(const AudioView& audio, const std::vector<Range>& ranges);

// The cut of an entry of another kind, from its decoded audio (null: not decoded yet). `meta`
// and `loop` are the entry's. The result's loops have count and type 0; the file gets a "smpl"
// chunk with the first of them. Throws the edit's messages.
EditResult cutOggToWav(const Meta& meta, const std::optional<Loop>& loop, const AudioView* audio, double a,
                       double b, bool keep);

// The whole decoded audio as a float WAV, with the entry's loop (its count kept, type 0).
Bytes fxO(const Meta& meta, const std::optional<Loop>& loop, const AudioView* audio);

}  // namespace sorvinta

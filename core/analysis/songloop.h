// The search for the piece's own loop ("song"): the longest cycle after which the music
// repeats for as long as the file's repeating material lasts, with IN as early as the repeat
// allows and a frame-exact join; failing that, the whole range when its end runs on into its
// start. Used by detect for DetectMode::song.
#pragma once
#include <optional>
#include <vector>

#include "core/analysis/detect.h"

namespace sorvinta {

// The candidates, best score first, at most 8; nullopt when `progress.cancel` was raised.
// The input is already checked by detect; progress runs from `from` to 100.
std::optional<std::vector<Candidate>> songLoop(const DetectInput& input, Progress& progress, double from);

// How well the end of [lo, hi) runs on into its start when playback wraps from hi − 1 to lo:
// the jump across the wrap against the usual step between neighbouring samples there, and the
// level before the wrap against the level after it. 0 for a wrap between two silences.
double wrapCost(Channels channels, int64_t lo, int64_t hi) noexcept;

}  // namespace sorvinta

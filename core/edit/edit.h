// The audio edits of the editor: cut and trim, fades, inserted silence and the gain plan's
// sample work. A WAV file is edited in its own sample format and keeps every byte the edit does
// not touch; every other kind is first rendered from its decoded audio into a 32-bit float WAV
// (float_wav.h). Ranges are half-open frame ranges [x, y) at the file's own rate.
//
// Positions arrive as doubles because the page's numbers do: a value that is not an integer is
// refused with the edit's message instead of being cut to one.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/loop.h"

namespace sorvinta {

// Sample data of any result built by an edit is limited to 500 MiB.
inline constexpr uint64_t kEditLimit = 524288000;

struct Range {
  int64_t x = 0, y = 0;
  bool operator==(const Range&) const = default;
};

// What an edit hands to the editor: the new WAV file, its frame count, for a cut the remapped
// loops, and the four-character ids (or descriptions) of information not carried over.
struct EditResult {
  Bytes bytes;
  int64_t frames = 0;
  std::vector<Loop> loops;
  std::vector<std::string> dropped;
};

// The ranges a cut keeps of n frames: [[a, b]] when keeping, else [[0, a], [b, n]] without
// the empty ones. Throws "削除する範囲と残す範囲を確認してください" unless a and b are integers
// with 0 <= a < b <= n and the range is not the whole file.
std::vector<Range> cutRanges(int64_t n, double a, double b, bool keep);

// The loops mapped into the kept audio: each spans from its first overlap with a kept range to
// its last; `cue` and `fraction` become 0; a loop that overlaps nothing kept is removed.
std::vector<Loop> cutLoops(const std::vector<Loop>& loops, const std::vector<Range>& ranges);

// A WAV file cut to the kept ranges, in its own sample format. "data", "smpl" and "fact" are
// rewritten; the chunks a cut cannot invalidate are copied; every other chunk is left out and
// named in `dropped`. Throws the edit's messages (nothing is changed then).
EditResult cutWavBytes(View bytes, double a, double b, bool keep);

// The fade curves, each rising from 0 at t = 0 to 1 at t = 1: "linear" t, "slow" t², "fast"
// log10(1 + 9t), "smooth" t²(3 − 2t), "sine" sin(tπ/2). Throws for another name.
enum class Curve { linear, slow, fast, smooth, sine };
Curve fadeCurve(std::string_view name);
double fadeGain(double t, Curve curve) noexcept;
double fadeGain(double t, std::string_view curve);

// The second argument of fxW: the fade curve, or for "amp" the gain plan's linear gain and one
// DC offset per channel (missing offsets are 0).
struct FxParam {
  std::string curve = "linear";
  double g = 1;
  std::vector<double> dc;
};

// The sample edit of a WAV file. mode "in" / "out": a fade over [a, b); "amp": the gain plan over
// [a, b); "silence": b frames of silence inserted at frame a. Fades and gain keep every chunk;
// silence rewrites "data", "smpl" (loops at or after a move later) and "fact" and drops what a
// cut drops. `loops` of the result stays empty. Throws the edit's messages.
EditResult fxW(View bytes, std::string_view mode, double a, double b, const FxParam& param);

// True for the chunks a cut or an inserted silence carries over as they are.
bool carriedOver(std::string_view id, View body);

}  // namespace sorvinta

// The automatic loop search: places in the piece that sound alike over a short stretch
// (level and tone colour per block) and whose waveforms join without a click when playback
// jumps from the frame before OUT back to IN. At most 8 candidates, best first.
// Positions are frames of the given channels; ranges are half-open (`end` exclusive).
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/analysis/audio.h"
#include "core/analysis/progress.h"

namespace sorvinta {

// "all" the whole piece, "range" inside [lo, hi), "opt" the existing loop refined, "fixstart"
// and "fixend" one end of the existing loop kept, "tail" ends in the last 3 s of the range,
// "beat" loops of one length (the bars of a tempo) slid through the range; "song" the piece's
// own cycle: the longest loop after which the music repeats to the end of its repeating
// material, IN as early as the repeat allows, or the whole range when its end runs on into its
// start (see songloop.h).
enum class DetectMode { all, range, opt, fixstart, fixend, tail, beat, song };
// Block length 50 ms, 100 ms or 25 ms.
enum class DetectPrecision { normal, fast, high };

// The page's names ("all", …, "song"; "normal", "fast", "high"), or nullopt for another word.
std::optional<DetectMode> detectModeOf(std::string_view name);
std::optional<DetectPrecision> detectPrecisionOf(std::string_view name);

struct LoopRange {
  int64_t start = 0;
  int64_t end = 0;  // exclusive
};

struct DetectInput {
  Channels channels;
  double rate = 0;
  int64_t lo = 0, hi = 0;         // search bounds, 0 ≤ lo < hi ≤ frames
  double minSec = 0, maxSec = 0;  // loop length bounds in seconds
  DetectMode mode = DetectMode::all;
  std::optional<LoopRange> existing;  // the current loop: needed by opt, fixstart, fixend
  DetectPrecision precision = DetectPrecision::normal;
  bool intro = true;  // favour long loops (all, range)
};

struct Candidate {
  int64_t start = 0;
  int64_t end = 0;   // exclusive
  double cost = 0;   // lower is better
  double score = 0;  // higher is better; 100 for a perfect seam
};

// The candidates, best score first; empty for silence or when no pair qualifies. nullopt when
// `progress.cancel` was raised. Progress runs from 0 to 100.
// Throws "解析する音声ファイルを選択してください。" without channels,
// "ループ時間の範囲を確認してください。" unless 0 < minSec ≤ maxSec (both finite),
// 0 ≤ lo < hi ≤ frames and minSec × rate ≤ hi − lo; "既存のループがありません。" for opt and
// "先にループ位置を設定してください" for fixstart and fixend without `existing`; and the errors
// of frameCount and checkRate.
std::optional<std::vector<Candidate>> detect(const DetectInput& input, Progress& progress);

// The seam cost of a loop from IN a to OUT b (0 ≤ a < b ≤ frames): a jump in value and in slope
// across the join, and the stretch before IN against the stretch before OUT, relative to their
// energy. 0 for a join that continues the waveform exactly.
double seam(Channels channels, int64_t a, int64_t b) noexcept;

}  // namespace sorvinta

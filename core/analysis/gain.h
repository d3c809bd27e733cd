// The numbers of a gain or normalisation plan: what the dialog shows before the gain is
// applied and what the sample edit then applies. Levels are in dB (dBFS, or LUFS for
// loudness); the samples are those of the range the plan covers.
#pragma once
#include <string_view>
#include <vector>

#include "core/analysis/audio.h"

namespace sorvinta {

// "gain": a fixed number of dB; the others normalise the peak, the RMS level or the
// integrated loudness to a target.
enum class AmpMode { gain, peak, rms, lufs };

// "gain", "peak", "rms" or "lufs"; throws "設定値を確認してください" for anything else.
AmpMode ampModeOf(std::string_view name);

// What the target field accepts for a mode, its default and its unit.
struct AmpTarget {
  double min;
  double max;
  double fallback;
  std::string_view unit;
};
constexpr AmpTarget ampTarget(AmpMode mode) {
  switch (mode) {
    case AmpMode::gain:
      return {-96, 24, 0, "dB"};
    case AmpMode::peak:
      return {-96, 0, -1, "dBFS"};
    case AmpMode::rms:
      return {-96, 0, -18, "dBFS"};
    case AmpMode::lufs:
      break;
  }
  return {-96, 0, -14, "LUFS"};
}

struct AmpRequest {
  Channels channels;  // the range's samples, one view per channel (mono or stereo)
  double rate = 0;
  AmpMode mode = AmpMode::gain;
  double value = 0;       // the target, or the gain in dB for AmpMode::gain
  bool removeDc = false;  // subtract each channel's mean first
  bool limit = true;      // keep the sample peak after the gain at or below 0 dBFS
};

struct AmpPlan {
  AmpMode mode = AmpMode::gain;
  std::vector<double> dc;  // per channel, subtracted before the gain (0 without DC removal)
  double g = 1;            // linear gain
  double p = 0;            // sample peak after DC removal, linear
  double rms = 0;          // RMS after DC removal over every channel, linear
  double current = 0;      // level before: peak (gain, peak), RMS (rms) or loudness (lufs)
  double actual = 0;       // applied gain, dB
  double peak = 0;         // peak after the gain, dBFS
  bool limited = false;    // the peak limit lowered the gain
  double after = 0;        // level after: current + actual, or for lufs measured again
};

// 20 × log10(x): −∞ for 0.
double ampDb(double x) noexcept;

// Throws "デコード結果が一致しないか非対応チャンネル" without one or two channels of one
// length, "設定値を確認してください" for a value that is not finite or outside the mode's
// target range, "無音または測定できない範囲です" when normalising a level that cannot be
// measured (silence, or less than 400 ms for loudness), "ゲインが大きすぎます" when the gain
// is not finite.
AmpPlan ampAnalyze(const AmpRequest& request);

}  // namespace sorvinta

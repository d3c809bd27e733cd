// Tempo: an estimate from the audio (onset curves in three bands, their autocorrelation, a
// score per beat period) and tap tempo from the times of the user's clicks.
#pragma once
#include <optional>
#include <vector>

#include "core/analysis/audio.h"

namespace sorvinta {

struct TempoCandidate {
  double bpm = 0;
  double score = 0;  // relative, higher is better
};

// At most 6 candidates between lo and hi BPM, best first; empty when nothing qualifies (less
// than about 1.2 s of audio, no onsets, no peak in range). Up to 25 s from the beginning,
// middle and end are analysed, channels 0 and 1 only. Throws "BPM範囲を確認してください"
// unless 30 ≤ lo < hi ≤ 300, and the errors of frameCount and checkRate.
std::vector<TempoCandidate> tempoAnalyze(Channels channels, double rate, double lo, double hi);

// Tap tempo: the held taps (times in milliseconds, oldest first) and a new tap at `now`.
// A tap more than 2500 ms after the last starts a new series; at most 9 taps are held.
struct TapResult {
  std::vector<double> taps;   // the taps to hold after this one
  std::optional<double> bpm;  // 60000 × (taps − 1) / span with 2 taps or more, when in 30..300
};
TapResult tapTempo(std::vector<double> taps, double now);

}  // namespace sorvinta

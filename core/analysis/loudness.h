// Level measurements of decoded audio: the integrated loudness that the tools dialog shows and
// the gain plan targets, and the sample peak with its count of full-scale samples.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "core/analysis/audio.h"

namespace sorvinta {

// Integrated loudness in LUFS after ITU-R BS.1770: K-weighting, 400 ms blocks every 100 ms
// (whole blocks only), absolute gate −70 LUFS, relative gate −10 LU, every channel weighted 1.
// nullopt when the audio is shorter than one block; −∞ when every block is below the absolute
// gate. Throws "モノラル・ステレオのみ対応" for more than two channels, the errors of
// frameCount and checkRate otherwise.
std::optional<double> intLoud(Channels channels, double rate);

// The same measurement of (x − dc[c]) × gain, computed on the fly: the gain plan measures the
// range before and after its gain without a copy of the samples. `dc` holds one offset per
// channel, or nothing for none.
std::optional<double> intLoud(Channels channels, double rate, std::span<const double> dc, double gain);

struct PeakReport {
  double peak = 0;       // the largest absolute sample value over every channel (linear)
  uint64_t clipped = 0;  // samples whose absolute value is 1 or more
};

// Every sample of every channel is read; NaN samples count in neither field.
PeakReport peakAnalysis(Channels channels) noexcept;

}  // namespace sorvinta

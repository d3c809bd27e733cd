// The waveform's min/max summary of one channel, built once per decoded buffer so that every
// view (any zoom, any width) is drawn from it without scanning the audio again.
//
// Level 0 holds the minimum and maximum of each block of kPeakBlock frames; every further level
// halves the block count (block k of level j covers frames [k * kPeakBlock << j,
// (k + 1) * kPeakBlock << j)), down to one block. The last block of a level may be short: it
// covers what is left of the channel. A column of a view is then the exact minimum and maximum
// of its frames: whole blocks of the highest level that fit, raw samples for the ragged ends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sorvinta {

inline constexpr size_t kPeakBlock = 16;

struct PeakLevel {
  std::vector<float> min, max;  // one value per block
};

// Builds the summary incrementally, so a caller can feed a channel in pieces of any size.
class PeakBuilder {
 public:
  void add(std::span<const float> samples) noexcept;
  // The levels of everything added so far; the builder is spent afterwards.
  std::vector<PeakLevel> finish();

 private:
  std::vector<PeakLevel> levels_{1};
  size_t inBlock_ = 0;  // samples of the current level-0 block seen so far
  float lo_ = 0, hi_ = 0;
};

std::vector<PeakLevel> peakLevels(std::span<const float> samples);

// Minimum and maximum of frames [from, to) (0 <= from < to <= samples.size()) from the summary
// of `samples` and the samples themselves for the ends that do not fill a block.
struct MinMax {
  float min, max;
};
MinMax rangePeak(const std::vector<PeakLevel>& levels, std::span<const float> samples, size_t from,
                 size_t to) noexcept;

// The columns of a view of `span` frames from `start` over `width` columns: column i covers
// frames [start + floor(i * span / width), start + ceil((i + 1) * span / width)), cut to the
// channel; a column without frames gets 0 for both. `min` and `max` hold `width` values.
void columnPeaks(const std::vector<PeakLevel>& levels, std::span<const float> samples, int64_t start,
                 int64_t span, size_t width, float* min, float* max) noexcept;

}  // namespace sorvinta

#include "core/view/peaks.h"

#include <algorithm>

namespace sorvinta {

void PeakBuilder::add(std::span<const float> samples) noexcept {
  PeakLevel& base = levels_[0];
  size_t i = 0;
  const size_t n = samples.size();
  auto one = [&](float v) {
    if (inBlock_ == 0) {
      lo_ = hi_ = v;
    } else {
      lo_ = std::min(lo_, v);
      hi_ = std::max(hi_, v);
    }
    if (++inBlock_ == kPeakBlock) {
      base.min.push_back(lo_);
      base.max.push_back(hi_);
      inBlock_ = 0;
    }
  };
  // A block an earlier piece began, then whole blocks in one tight loop (the same comparisons
  // in the same order, so the values are those of the sample-by-sample path), then the rest.
  while (inBlock_ != 0 && i < n) one(samples[i++]);
  for (; n - i >= kPeakBlock; i += kPeakBlock) {
    float lo = samples[i], hi = lo;
    for (size_t j = i + 1; j < i + kPeakBlock; ++j) {
      lo = std::min(lo, samples[j]);
      hi = std::max(hi, samples[j]);
    }
    base.min.push_back(lo);
    base.max.push_back(hi);
  }
  while (i < n) one(samples[i++]);
}

std::vector<PeakLevel> PeakBuilder::finish() {
  if (inBlock_) {
    levels_[0].min.push_back(lo_);
    levels_[0].max.push_back(hi_);
    inBlock_ = 0;
  }
  // Each level from pairs of the one below; an odd last block stands alone.
  while (levels_.back().min.size() > 1) {
    const PeakLevel& below = levels_.back();
    PeakLevel up;
    const size_t n = (below.min.size() + 1) / 2;
    up.min.resize(n);
    up.max.resize(n);
    for (size_t k = 0; k < n; ++k) {
      const size_t a = 2 * k, b = std::min(a + 1, below.min.size() - 1);
      up.min[k] = std::min(below.min[a], below.min[b]);
      up.max[k] = std::max(below.max[a], below.max[b]);
    }
    levels_.push_back(std::move(up));
  }
  return std::move(levels_);
}

std::vector<PeakLevel> peakLevels(std::span<const float> samples) {
  PeakBuilder b;
  b.add(samples);
  return b.finish();
}

MinMax rangePeak(const std::vector<PeakLevel>& levels, std::span<const float> x, size_t from,
                 size_t to) noexcept {
  MinMax m{x[from], x[from]};
  auto raw = [&](size_t a, size_t b) {
    for (size_t i = a; i < b; ++i) {
      m.min = std::min(m.min, x[i]);
      m.max = std::max(m.max, x[i]);
    }
  };
  // Raw samples up to the first block boundary, or the whole range when it holds no full block.
  size_t a = (from + kPeakBlock - 1) / kPeakBlock;  // first whole block
  size_t b = to / kPeakBlock;                       // end of the whole blocks
  if (a >= b || levels.empty()) {
    raw(from, to);
    return m;
  }
  raw(from, a * kPeakBlock);
  raw(b * kPeakBlock, to);
  // Blocks [a, b) of level 0 as the fewest summary blocks: at each level an odd end takes one
  // block of that level and the rest goes one level up (block k of level j + 1 is blocks 2k and
  // 2k + 1 of level j).
  for (size_t level = 0; a < b && level < levels.size(); ++level, a /= 2, b /= 2) {
    const PeakLevel& l = levels[level];
    if (a & 1) {
      m.min = std::min(m.min, l.min[a]);
      m.max = std::max(m.max, l.max[a]);
      ++a;
    }
    if (b & 1) {
      --b;
      m.min = std::min(m.min, l.min[b]);
      m.max = std::max(m.max, l.max[b]);
    }
  }
  return m;
}

void columnPeaks(const std::vector<PeakLevel>& levels, std::span<const float> x, int64_t start, int64_t span,
                 size_t width, float* min, float* max) noexcept {
  const int64_t n = int64_t(x.size());
  for (size_t i = 0; i < width; ++i) {
    const int64_t w = int64_t(width);
    int64_t a = start + (int64_t(i) * span) / w;
    int64_t b = start + (int64_t(i + 1) * span + w - 1) / w;
    a = std::clamp<int64_t>(a, 0, n);
    b = std::clamp<int64_t>(b, 0, n);
    if (a >= b) {
      min[i] = max[i] = 0;
      continue;
    }
    const MinMax m = rangePeak(levels, x, size_t(a), size_t(b));
    min[i] = m.min;
    max[i] = m.max;
  }
}

}  // namespace sorvinta

// The waveform's peak summary: every column and every range equals the minimum and maximum of
// its own frames, found here by scanning them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core/view/peaks.h"

namespace sorvinta {
namespace {

std::vector<float> noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.f, 1.f);
  std::vector<float> x(n);
  for (auto& v : x) v = d(rng);
  return x;
}

MinMax scan(const std::vector<float>& x, size_t a, size_t b) {
  auto [lo, hi] = std::minmax_element(x.begin() + long(a), x.begin() + long(b));
  return {*lo, *hi};
}

TEST(Peaks, LevelsHalveDownToOneBlock) {
  for (size_t n : {size_t(1), size_t(15), size_t(16), size_t(17), size_t(1000), size_t(4096)}) {
    auto levels = peakLevels(noise(n, 1));
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels[0].min.size(), (n + kPeakBlock - 1) / kPeakBlock) << n;
    for (size_t j = 1; j < levels.size(); ++j)
      EXPECT_EQ(levels[j].min.size(), (levels[j - 1].min.size() + 1) / 2) << n << " level " << j;
    EXPECT_EQ(levels.back().min.size(), 1u) << n;
  }
}

TEST(Peaks, PiecesGiveTheSameSummaryAsOneCall) {
  auto x = noise(10007, 2);
  PeakBuilder b;
  for (size_t at = 0; at < x.size(); at += 333) b.add(std::span(x).subspan(at, std::min<size_t>(333, x.size() - at)));
  auto pieces = b.finish();
  auto whole = peakLevels(x);
  ASSERT_EQ(pieces.size(), whole.size());
  for (size_t j = 0; j < whole.size(); ++j) {
    EXPECT_EQ(pieces[j].min, whole[j].min);
    EXPECT_EQ(pieces[j].max, whole[j].max);
  }
}

// Every range of a short channel, and random ranges of a long one (odd lengths, so the last
// block of a level is short).
TEST(Peaks, RangeEqualsTheScanOfItsFrames) {
  auto x = noise(300, 3);
  auto levels = peakLevels(x);
  for (size_t a = 0; a < x.size(); ++a)
    for (size_t b = a + 1; b <= x.size(); ++b) {
      MinMax got = rangePeak(levels, x, a, b), want = scan(x, a, b);
      ASSERT_EQ(got.min, want.min) << a << ".." << b;
      ASSERT_EQ(got.max, want.max) << a << ".." << b;
    }
  auto y = noise(1000003, 4);
  auto ly = peakLevels(y);
  std::mt19937 rng(5);
  for (int k = 0; k < 2000; ++k) {
    size_t a = rng() % y.size(), b = rng() % y.size();
    if (a > b) std::swap(a, b);
    ++b;
    MinMax got = rangePeak(ly, y, a, b), want = scan(y, a, b);
    ASSERT_EQ(got.min, want.min) << a << ".." << b;
    ASSERT_EQ(got.max, want.max) << a << ".." << b;
  }
}

// A single loud frame shows in exactly the column that holds it, at every zoom.
TEST(Peaks, ColumnsOfViews) {
  std::vector<float> x(44100 * 3, 0.f);
  x[70001] = 0.9f;
  x[70002] = -0.7f;
  auto levels = peakLevels(x);
  struct Case {
    int64_t start, span;
    size_t width;
  };
  for (Case c : {Case{0, int64_t(x.size()), 800}, Case{69000, 4000, 800}, Case{70000, 900, 1200},
                 Case{69990, 20, 7}, Case{int64_t(x.size()) - 10, 10, 3}}) {
    std::vector<float> mn(c.width), mx(c.width);
    columnPeaks(levels, x, c.start, c.span, c.width, mn.data(), mx.data());
    for (size_t i = 0; i < c.width; ++i) {
      int64_t w = int64_t(c.width);
      int64_t a = std::clamp<int64_t>(c.start + int64_t(i) * c.span / w, 0, int64_t(x.size()));
      int64_t b = std::clamp<int64_t>(c.start + (int64_t(i + 1) * c.span + w - 1) / w, 0, int64_t(x.size()));
      MinMax want = a < b ? scan(x, size_t(a), size_t(b)) : MinMax{0, 0};
      ASSERT_EQ(mn[i], want.min) << "view " << c.start << "+" << c.span << " column " << i;
      ASSERT_EQ(mx[i], want.max) << "view " << c.start << "+" << c.span << " column " << i;
    }
  }
}

}  // namespace
}  // namespace sorvinta

/*
 * Holds the frame arithmetic of a cut and the fade curves. cutRanges validates the positions and
 * yields ascending, non-overlapping ranges, and cutLoops relies on that order to place loops in
 * the joined audio.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/edit/edit.h"
#include "core/error.h"
#include "core/text.h"

namespace sorvinta {

std::vector<Range> cutRanges(int64_t n, double a, double b, bool keep) {
  if (!isSafeInteger(a) || !isSafeInteger(b) || !(0 <= a && a < b && b <= double(n)) ||
      (a == 0 && b == double(n)))
    fail("削除する範囲と残す範囲を確認してください");
  // The conversion is exact because the check above admits only integers within 0..n.
  const auto x = int64_t(a), y = int64_t(b);
  if (keep) return {{x, y}};
  std::vector<Range> out;
  if (x > 0) out.push_back({0, x});
  if (y < n) out.push_back({y, n});
  return out;
}

std::vector<Loop> cutLoops(const std::vector<Loop>& loops, const std::vector<Range>& ranges) {
  std::vector<Loop> out;
  for (const Loop& l : loops) {
    // Kept frames before the current range, which is where that range starts in the result.
    // Removing [100, 200) from 1000 frames turns a loop [50, 300) into [50, 200): the second range
    // has base 100, and 100 + 300 - 200 = 200.
    int64_t base = 0;
    bool any = false;
    int64_t first = 0, last = 0;
    for (const Range& r : ranges) {
      const int64_t from = std::max(r.x, l.start), to = std::min(r.y, l.end);
      if (from < to) {
        if (!any) first = base + from - r.x;
        last = base + to - r.x;
        any = true;
      }
      base += r.y - r.x;
    }
    if (!any) continue;
    Loop m = l;
    m.start = first;
    m.end = last;
    m.cue = 0;
    m.fraction = 0;
    out.push_back(m);
  }
  return out;
}

Curve fadeCurve(std::string_view name) {
  if (name == "linear") return Curve::linear;
  if (name == "slow") return Curve::slow;
  if (name == "fast") return Curve::fast;
  if (name == "smooth") return Curve::smooth;
  if (name == "sine") return Curve::sine;
  fail("非対応のフェードカーブ");
}

// t is not clamped, so callers must keep it within 0..1. At t = 0.5, slow gives 0.25 and fast
// about 0.74.
double fadeGain(double t, Curve curve) noexcept {
  switch (curve) {
    case Curve::slow:
      return t * t;
    case Curve::fast:
      return std::log10(1 + 9 * t);
    case Curve::smooth:
      return t * t * (3 - 2 * t);
    case Curve::sine:
      return std::sin(t * std::numbers::pi / 2);
    case Curve::linear:
      break;
  }
  return t;
}

double fadeGain(double t, std::string_view curve) { return fadeGain(t, fadeCurve(curve)); }

}  // namespace sorvinta

/*
 * Searches decoded audio for loop points and ranks them by score. `detect` validates the input,
 * then a `Search` reduces the audio to per-block features and follows one of several paths by
 * mode: block matching followed by sample-level refinement, refinement of the existing loop alone,
 * a direct seam scan on a time grid, or `songLoop`. The first three judge joins with the same
 * `seam` cost. `features` has to run first, because the silence test and the block search read
 * what it stores. Cancellation travels as a private exception that `detect` turns into nullopt.
 */
#include "core/analysis/detect.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/analysis/songloop.h"
#include "core/error.h"

namespace sorvinta {
namespace {

// Marks a pair that was never accepted or cannot be ranked. `refine` starts from it, so a cost
// that is still infinite afterwards means no admissible pair was found.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Block features: overall level, low, middle and high band, sample-to-sample change.
constexpr size_t kFeatures = 5;
constexpr int64_t kFeatureStride = 4;  // features read every fourth frame
// One-pole smoothing factors, applied per frame read, which is every fourth frame, not per frame
// of audio. The smaller factor follows more slowly and so keeps only lower frequencies.
constexpr double kLowPole = 0.06;
constexpr double kMidPole = 0.4;
// Added before the logarithm so that a digitally silent block gives about -16.1 instead of minus
// infinity, which would turn the differences in `compare` into NaN.
constexpr double kFloor = 1e-7;
constexpr double kSilence = 1e-5;       // loudest block RMS below this: nothing to find
constexpr int64_t kLoudestOf = 100000;  // blocks looked at for the loudest
constexpr double kQuietBlock = 0.025;   // blocks quieter than this share of the loudest are skipped

constexpr int64_t kSeamWindow = 96;
constexpr int64_t kSeamStride = 3;
constexpr double kSeamFloor = 1e-7;
constexpr double kJumpWeight = 4;

constexpr int64_t kMaxRadius = 2048;
constexpr int64_t kCoarseSteps = 24;
constexpr double kDistanceWeight = 0.015;
constexpr int64_t kRepeatWindow = 1024;  // frames before IN and OUT correlated for the exact repeat

constexpr size_t kResults = 8;
constexpr size_t kKeepPerStart = 3;
constexpr int64_t kStarts = 1000;
constexpr std::array<int64_t, 6> kNeighbourhood = {-4, -2, 0, 2, 4, 6};
constexpr double kIntroWeight = 0.05;
constexpr double kBlockApart = 0.25;
constexpr double kRefineWeight = 0.7;
constexpr double kWholeRangeSeam = 0.05;
constexpr double kWholeRangePenalty = 0.15;

constexpr double kGridSeconds = 0.025;
constexpr size_t kFixedPool = 32;
constexpr double kFixedApart = 0.2;
constexpr double kTailWeight = 0.15;
constexpr double kTailSeconds = 3;
constexpr int64_t kTailStarts = 500;
constexpr int64_t kShiftSteps = 64;

// Thrown by `checkpoint` from any depth of the search and caught only in `detect`, so the loops in
// between need no cancellation result of their own.
struct Cancelled {};

struct Pair {
  int64_t start, end;
  double cost;
};

// Costs rank with NaN (from samples that are not numbers) last, so sorting stays a strict order.
double rankable(double cost) noexcept { return std::isnan(cost) ? kInf : cost; }

// Integer division truncates toward zero, so both helpers correct the quotient only when there is
// a remainder and the signs call for it: ceilDiv(7, 2) is 4 and ceilDiv(-7, 2) is -3, while
// floorDiv(-7, 2) is -4. `b` must not be 0.
int64_t ceilDiv(int64_t a, int64_t b) noexcept { return a / b + ((a % b != 0) && ((a > 0) == (b > 0))); }
int64_t floorDiv(int64_t a, int64_t b) noexcept { return a / b - ((a % b != 0) && ((a > 0) != (b > 0))); }

// Maps a cost from 0 upwards onto 100 down to 0: cost 0 gives 100, cost 1 gives 50, and an
// infinite cost gives 0.
double score(double cost) noexcept { return 100 / (1 + cost); }

// Holds the state of one search. The input and progress objects are kept by reference, so both
// must outlive it.
class Search {
 public:
  Search(const DetectInput& in, Progress& progress, int64_t n) : in_(in), progress_(progress), n_(n) {}

  std::vector<Candidate> run() {
    features();
    progress_.at(20);
    // Silence is a normal result, an empty list, and is kept apart from cancellation, which
    // `detect` reports as nullopt.
    if (maxEnergy_ < kSilence) return {};
    switch (in_.mode) {
      case DetectMode::opt:
        return optimise();
      case DetectMode::all:
      case DetectMode::range:
        return blocks();
      case DetectMode::song: {
        auto out = songLoop(in_, progress_, 20);
        // `songLoop` signals cancellation by an empty optional; rethrowing it here gives every
        // mode the same way out.
        if (!out) throw Cancelled{};
        return std::move(*out);
      }
      // Takes fixstart, fixend, tail and beat, which `fixed` tells apart itself.
      default:
        return fixed();
    }
  }

 private:
  void checkpoint() const {
    if (progress_.cancelled()) throw Cancelled{};
  }

  double seamAt(int64_t a, int64_t b) const noexcept { return seam(in_.channels, a, b); }

  void features() {
    const double blockSeconds = in_.precision == DetectPrecision::fast   ? 0.10
                                : in_.precision == DetectPrecision::high ? 0.025
                                                                         : 0.05;
    // At 48000 frames per second the normal precision gives blocks of 2400 frames. The minimum of
    // 1 keeps the divisions by `step_` valid at very low rates.
    step_ = std::max<int64_t>(1, std::llround(in_.rate * blockSeconds));
    // Rounded up, so a shorter last block still gets features; its sums are divided by the frames
    // it really has.
    count_ = ceilDiv(n_, step_);
    features_.assign(size_t(count_) * kFeatures, 0.0);
    energy_.assign(size_t(count_), 0.0);
    const double nc = double(in_.channels.size());
    for (int64_t i = 0; i < count_; ++i) {
      if (i % 4096 == 0) checkpoint();
      const int64_t a = i * step_;
      const int64_t b = std::min(n_, a + step_);
      std::array<double, kFeatures> sum{};
      for (Channel c : in_.channels) {
        // The filters restart at zero for each block and channel, so a block's features depend on
        // its own frames alone and identical blocks compare as equal wherever they lie. `p` starts
        // at the first sample, which makes the first change 0 rather than a false jump.
        double l = 0, m = 0, p = c[size_t(a)];
        for (int64_t j = a; j < b; j += kFeatureStride) {
          const double x = c[size_t(j)];
          l += kLowPole * (x - l);
          m += kMidPole * (x - m);
          sum[0] += x * x;
          sum[1] += l * l;
          sum[2] += (m - l) * (m - l);
          sum[3] += (x - m) * (x - m);
          sum[4] += (x - p) * (x - p);
          p = x;
        }
      }
      // The number of samples read, not the block length: 2400 frames in stereo give 600 × 2 =
      // 1200.
      const double den = std::max(1.0, double(ceilDiv(b - a, kFeatureStride)) * nc);
      energy_[size_t(i)] = std::sqrt(sum[0] / den);
      for (size_t f = 0; f < kFeatures; ++f)
        features_[size_t(i) * kFeatures + f] = std::log(kFloor + sum[f] / den);
    }
    maxEnergy_ = 0;
    // With 50 ms blocks the first 100000 cover 5000 s; later blocks do not raise the maximum.
    for (int64_t i = 0; i < std::min(count_, kLoudestOf); ++i)
      maxEnergy_ = std::max(maxEnergy_, energy_[size_t(i)]);
  }

  // The mean squared feature distance of the neighbourhoods of blocks a and b.
  double compare(int64_t a, int64_t b) const noexcept {
    double sum = 0;
    int terms = 0;
    for (int64_t k : kNeighbourhood) {
      const int64_t i = a + k, j = b + k;
      // Near the edges of the piece some neighbours do not exist. They are left out and the mean
      // is taken over the rest, so edge pairs are not penalised for missing context.
      if (i < 0 || j < 0 || i >= count_ || j >= count_) continue;
      const double* x = &features_[size_t(i) * kFeatures];
      const double* y = &features_[size_t(j) * kFeatures];
      for (size_t f = 0; f < kFeatures; ++f) sum += (x[f] - y[f]) * (x[f] - y[f]);
      ++terms;
    }
    return sum / std::max(1, terms);
  }

  // The best join within ±r frames of (a, b), first on a grid of about 49 × 49 pairs, then
  // frame by frame around the grid's winner.
  Pair refine(int64_t a, int64_t b, int64_t r) const {
    // The length limits are applied again here in frames, because moving the two ends
    // independently can push a pair that met them in blocks outside them.
    const double shortest = in_.minSec * in_.rate, longest = in_.maxSec * in_.rate;
    // Moving one end by the full radius adds 0.015, both ends 0.03. That decides between nearly
    // equal seams in favour of the pair closest to the starting point without outweighing a
    // clearly better join.
    const double distance = kDistanceWeight / double(std::max<int64_t>(1, r));
    const int64_t lo = in_.lo, hi = std::min(in_.hi, n_);
    Pair best{a, b, kInf};
    auto consider = [&](int64_t x, int64_t y) noexcept {
      const double len = double(y - x);
      if (len < shortest || len > longest) return;
      const double c = seamAt(x, y) + distance * double(std::abs(x - a) + std::abs(y - b));
      // A NaN cost fails this comparison and so can never win. The strict test keeps the first of
      // equal pairs.
      if (c < best.cost) best = {x, y, c};
    };
    // A radius of 2048 gives steps of 85 frames, or 49 positions per end. Below 48 the step is
    // already 1, and a radius of 0 tries just the given pair in this pass.
    const int64_t s = std::max<int64_t>(1, floorDiv(r, kCoarseSteps));
    for (int64_t x = std::max(lo + 1, a - r); x <= std::min(in_.hi - 2, a + r); x += s)
      for (int64_t y = std::max(x + 1, b - r); y <= std::min(hi, b + r); y += s) consider(x, y);
    checkpoint();
    // Copied before the second pass because `consider` keeps changing `best`, and the bounds of
    // the scan must stay where the grid left them. Reaching one grid step to each side covers the
    // gap to the neighbouring grid points.
    const int64_t x0 = best.start, y0 = best.end;
    for (int64_t x = std::max(lo + 1, x0 - s); x <= std::min(in_.hi - 2, x0 + s); ++x)
      for (int64_t y = std::max(x + 1, y0 - s); y <= std::min(hi, y0 + s); ++y) consider(x, y);
    checkpoint();
    if (std::isfinite(best.cost)) exactRepeat(best, a, b, r, distance);
    return best;
  }

  // The grid can settle a pitch period away from the exact repeat, where a sustained tone
  // joins cleanly but the rest does not: the length within the window's reach whose stretch
  // before OUT correlates best with the stretch before IN, tried with either end of the
  // refined pair kept, and kept when its seam is lower.
  void exactRepeat(Pair& best, int64_t a, int64_t b, int64_t r, double distance) const {
    const int64_t x = best.start;
    // The stretch before IN must not reach below the search range, so it shrinks for an early IN.
    // With fewer than 2 frames there is nothing useful to correlate.
    const int64_t w = std::min(kRepeatWindow, x - in_.lo);
    if (w < 2) return;
    const double shortest = in_.minSec * in_.rate, longest = in_.maxSec * in_.rate;
    const int64_t hi = std::min(in_.hi, n_);
    double xx = 0;
    for (Channel c : in_.channels)
      for (int64_t k = 1; k <= w; ++k) xx += double(c[size_t(x - k)]) * double(c[size_t(x - k)]);
    int64_t top = -1;
    double topCorr = -2;
    // Each end may move by `r` in opposite directions, so the length can differ from the original
    // by up to 2 × `r`.
    const int64_t reach = (b - a) + 2 * r;
    for (int64_t y = std::max(x + 1, x + (b - a) - 2 * r); y <= std::min(hi, x + reach); ++y) {
      const double len = double(y - x);
      if (len < shortest || len > longest || y - w < 0) continue;
      double xy = 0, yy = 0;
      for (Channel c : in_.channels)
        for (int64_t k = 1; k <= w; ++k) {
          const double u = c[size_t(x - k)], v = c[size_t(y - k)];
          xy += u * v;
          yy += v * v;
        }
      // Dividing by both energies makes the measure independent of level. The tiny addend avoids 0
      // / 0 in silence, where the correlation becomes 0.
      const double corr = xy / std::sqrt(xx * yy + 1e-30);
      if (corr > topCorr) {
        topCorr = corr;
        top = y;
      }
    }
    checkpoint();
    if (top < 0) return;
    const int64_t length = top - x;
    // The plain seam without the distance term: the alternatives are accepted on seam alone, and
    // the distance is added back only to the stored cost, which may therefore end up higher than
    // before.
    double held = seamAt(best.start, best.end);
    // A copy, since the first alternative may overwrite `best` while the second still has to start
    // from the refined end.
    const Pair refined = best;
    for (const auto& [u, v] :
         {std::pair{refined.start, refined.start + length}, std::pair{refined.end - length, refined.end}}) {
      if (u < in_.lo || v > hi || u >= v) continue;
      const double s = seamAt(u, v);
      if (s < held) {
        held = s;
        best = {u, v, s + distance * double(std::abs(u - a) + std::abs(v - b))};
      }
    }
  }

  std::vector<Candidate> optimise() {
    // Relies on `detect` having refused this mode without an existing loop.
    const LoopRange e = *in_.existing;
    // Each end may move by an eighth of the loop length: 8000 frames allow 1000 either way, and
    // from 16384 frames on the cap of 2048 applies.
    const int64_t r = std::clamp<int64_t>(floorDiv(e.end - e.start, 8), 0, kMaxRadius);
    Pair p = refine(e.start, e.end, r);
    progress_.at(100);
    if (!std::isfinite(p.cost)) return {};
    return {{p.start, p.end, p.cost, score(p.cost)}};
  }

  // Block search over the whole piece or the range, then the sample-exact join of each of
  // the best block pairs.
  std::vector<Candidate> blocks() {
    const double rate = in_.rate;
    // Block boundaries are rounded inwards so that the pairs lie inside the range. Block 0 is
    // never a start.
    const int64_t first = std::max<int64_t>(1, ceilDiv(in_.lo, step_));
    const int64_t last = std::min(count_ - 1, floorDiv(in_.hi, step_));
    const int64_t shortest = std::max<int64_t>(2, int64_t(std::ceil(in_.minSec * rate / double(step_))));
    const int64_t longest = int64_t(std::floor(in_.maxSec * rate / double(step_)));
    // Limits the scan to about 1000 starts: 3600 blocks between first and last give a stride of 4.
    // The ends advance by the same stride, and the skipped blocks are visited again around each
    // chosen pair below.
    const int64_t stride = std::max<int64_t>(1, ceilDiv(last - first, kStarts));
    const double span = double(std::max<int64_t>(1, last - first));
    const double quiet = maxEnergy_ * kQuietBlock;

    std::vector<Pair> pool;
    for (int64_t a = first; a + shortest <= last; a += stride) {
      if (a % 100 == 0) progress_.at(20 + 50 * double(a - first) / span);
      checkpoint();
      // Quiet means below 2.5 % of the loudest block, about 32 dB under it. Such stretches
      // resemble each other whatever the music does.
      if (energy_[size_t(a)] < quiet) continue;
      std::array<Pair, kKeepPerStart> kept;
      size_t held = 0;
      for (int64_t b = a + shortest; b <= std::min(last, a + longest); b += stride) {
        if (energy_[size_t(b)] < quiet) continue;
        double cost = compare(a, b);
        // A loop of half the span costs 0.025 more, one of the full span nothing.
        if (in_.intro) cost += kIntroWeight * (1 - double(b - a) / span);
        // Must come before the insertion, whose comparisons would otherwise see NaN.
        cost = rankable(cost);
        if (held == kKeepPerStart && !(cost < kept[held - 1].cost)) continue;
        // Insert after every pair of equal cost, so ties stay in order of arrival.
        size_t at = held < kKeepPerStart ? held : held - 1;
        for (; at > 0 && cost < kept[at - 1].cost; --at) kept[at] = kept[at - 1];
        kept[at] = {a, b, cost};
        held = std::min(kKeepPerStart, held + 1);
      }
      pool.insert(pool.end(), kept.begin(), kept.begin() + long(held));
    }
    // Stable, so pairs of equal cost stay in scan order and results are repeatable.
    std::stable_sort(pool.begin(), pool.end(), [](const Pair& x, const Pair& y) { return x.cost < y.cost; });

    std::vector<Candidate> out;
    const double apart = rate * kBlockApart;
    const int64_t radius = std::min(kMaxRadius, step_ / 2);
    for (const Pair& c : pool) {
      if (out.size() >= kResults) break;
      const double s = double(c.start * step_), e = double(c.end * step_);
      // A pair counts as a duplicate only when both ends lie within 0.25 s of an accepted
      // candidate; the same IN with a clearly different OUT is kept.
      bool near = false;
      for (const Candidate& o : out)
        near = near || (std::fabs(double(o.start) - s) < apart && std::fabs(double(o.end) - e) < apart);
      if (near) continue;
      // The rescan at single-block steps includes the pair itself and uses `compare` without the
      // preference for long loops, so that preference affects which pairs get here but not the
      // score.
      Pair cur = c;
      for (int64_t x = std::max(first, c.start - stride); x <= std::min(last, c.start + stride); ++x)
        for (int64_t y = std::max(x + shortest, c.end - stride);
             y <= std::min({last, x + longest, c.end + stride}); ++y) {
          const double v = compare(x, y);
          if (v < cur.cost) cur = {x, y, v};
        }
      // The radius is at most half a block, enough to cover the frames between block boundaries:
      // 1200 for blocks of 2400.
      const Pair r = refine(cur.start * step_, cur.end * step_, radius);
      // The score joins block similarity and seam, while the stored cost is the seam side alone.
      // With 0.1 for each the score is 100 / 1.17, about 85.5, so order by score and by cost can
      // differ.
      if (std::isfinite(r.cost))
        out.push_back({r.start, r.end, r.cost, 100 / (1 + cur.cost + kRefineWeight * r.cost)});
      progress_.at(70 + 3.5 * double(out.size()));
    }

    // The whole range as one loop, when it joins cleanly.
    const double whole = double(in_.hi - in_.lo);
    // Tried separately because the scans in `refine` begin at `lo` + 1. The penalty holds even a
    // perfect join to about 87, below a block match with near-zero costs.
    if (whole >= in_.minSec * rate && whole <= in_.maxSec * rate) {
      const double c = seamAt(in_.lo, in_.hi);
      if (std::isfinite(c) && c < kWholeRangeSeam)
        out.push_back({in_.lo, in_.hi, c, 100 / (1 + c + kWholeRangePenalty)});
    }
    progress_.at(100);
    std::stable_sort(out.begin(), out.end(),
                     [](const Candidate& x, const Candidate& y) { return x.score > y.score; });
    // The whole range can be a ninth entry, so the cut comes after sorting and drops the weakest.
    if (out.size() > kResults) out.resize(kResults);
    return out;
  }

  // The direct seam scans on a 25 ms grid: fixed start, fixed end, ends near the end of the
  // range, or one fixed length.
  std::vector<Candidate> fixed() {
    const double rate = in_.rate;
    const int64_t lo = in_.lo, hi = in_.hi;
    const int64_t stride = std::max<int64_t>(1, std::llround(rate * kGridSeconds));
    const int64_t shortest = int64_t(std::ceil(in_.minSec * rate));
    const int64_t longest = int64_t(std::floor(in_.maxSec * rate));
    const DetectMode mode = in_.mode;
    // Every pair passes through this test, so the scans below may propose positions slightly
    // outside the limits.
    auto admitted = [&](int64_t a, int64_t b) {
      return lo <= a && a < b && b <= hi && shortest <= b - a && b - a <= longest;
    };
    std::vector<Pair> pool;
    auto add = [&](int64_t a, int64_t b) {
      if (!admitted(a, b)) return;
      double cost = seamAt(a, b);
      // Favours ends close to the end of the range: the extra cost is 0 at `hi` and would reach
      // 0.15 at `lo`.
      if (mode == DetectMode::tail)
        cost += kTailWeight * double(hi - b) / double(std::max<int64_t>(1, hi - lo));
      pool.push_back({a, b, rankable(cost)});
      if (pool.size() % 4096 == 0) checkpoint();
    };

    if (mode == DetectMode::fixstart) {
      const int64_t a = in_.existing->start;
      const int64_t top = std::min(hi, a + longest);
      int64_t b = a + shortest;
      for (; b <= top; b += stride) add(a, b);
      // The grid rarely lands on the last allowed end, so that end is added by itself. With
      // lengths from 48000 to 50000 frames and a stride of 1200, the scan tries 48000 and 49200,
      // then 50000 here.
      if (b - stride != top) add(a, top);
    } else if (mode == DetectMode::fixend) {
      const int64_t b = in_.existing->end;
      for (int64_t a = std::max(lo, b - longest); a <= b - shortest; a += stride) add(a, b);
    } else if (mode == DetectMode::tail) {
      const double bottom = std::max(double(lo + shortest), double(hi) - kTailSeconds * rate);
      for (int64_t b = hi; double(b) >= bottom; b -= stride) {
        // Keeps each end to about 500 starts. For 180 s at 48000 frames per second the step
        // becomes 17280 frames instead of 1200.
        const int64_t thin = std::max(stride, ceilDiv(b - lo, kTailStarts));
        for (int64_t a = std::max(lo, b - longest); a <= b - shortest; a += thin) add(a, b);
      }
    } else {
      // The midpoint of the two limits is the one length tried, so only the position varies.
      const int64_t length = std::llround(double(shortest + longest) / 2);
      if (length > 0)
        for (int64_t a = lo; a + length <= hi; a += stride) add(a, a + length);
    }
    checkpoint();
    std::stable_sort(pool.begin(), pool.end(), [](const Pair& x, const Pair& y) { return x.cost < y.cost; });

    std::vector<Candidate> out;
    const double apart = rate * kFixedApart;
    // At a stride of 1200 this is 18 frames, so the shifts are a finer grid, not every frame.
    const int64_t shiftStep = std::max<int64_t>(1, stride / kShiftSteps);
    // Fixstart moves only OUT, fixend and tail move only IN, and beat moves both by the same
    // amount so that the length is preserved.
    const bool moveStart = mode != DetectMode::fixstart;
    const bool moveEnd = mode == DetectMode::beat || mode == DetectMode::fixstart;
    for (size_t i = 0; i < std::min(pool.size(), kFixedPool) && out.size() < kResults; ++i) {
      const Pair& c = pool[i];
      bool near = false;
      for (const Candidate& o : out)
        near = near ||
               (std::fabs(double(o.start - c.start)) < apart && std::fabs(double(o.end - c.end)) < apart);
      if (near) continue;
      // Starting from the grid pair matters because the shifts need not include 0, and a shift has
      // to beat it to replace it.
      Pair best = c;
      for (int64_t d = -stride; d <= stride; d += shiftStep) {
        const int64_t a = moveStart ? c.start + d : c.start;
        const int64_t b = moveEnd ? c.end + d : c.end;
        if (!admitted(a, b)) continue;
        const double v = seamAt(a, b);
        if (v < best.cost) best = {a, b, v};
      }
      out.push_back({best.start, best.end, best.cost, score(best.cost)});
    }
    progress_.at(100);
    std::stable_sort(out.begin(), out.end(),
                     [](const Candidate& x, const Candidate& y) { return x.score > y.score; });
    return out;
  }

  const DetectInput& in_;
  Progress& progress_;
  const int64_t n_;
  int64_t step_ = 1;
  int64_t count_ = 0;
  std::vector<double> features_;  // count_ × kFeatures, block by block
  std::vector<double> energy_;    // RMS per block
  double maxEnergy_ = 0;
};

}  // namespace

// Matches whole names and is case-sensitive, so "All" yields nullopt.
std::optional<DetectMode> detectModeOf(std::string_view name) {
  if (name == "all") return DetectMode::all;
  if (name == "range") return DetectMode::range;
  if (name == "opt") return DetectMode::opt;
  if (name == "fixstart") return DetectMode::fixstart;
  if (name == "fixend") return DetectMode::fixend;
  if (name == "tail") return DetectMode::tail;
  if (name == "beat") return DetectMode::beat;
  if (name == "song") return DetectMode::song;
  return std::nullopt;
}

std::optional<DetectPrecision> detectPrecisionOf(std::string_view name) {
  if (name == "normal") return DetectPrecision::normal;
  if (name == "fast") return DetectPrecision::fast;
  if (name == "high") return DetectPrecision::high;
  return std::nullopt;
}

double seam(Channels channels, int64_t a, int64_t b) noexcept {
  const int64_t n = channels.empty() ? 0 : int64_t(channels[0].size());
  // The comparison window shrinks near the edges so that no index leaves the channel. With IN at
  // frame 0, or OUT at the very end, it leaves no history to compare and the join is judged on
  // jump and bend alone.
  const int64_t w = std::min({kSeamWindow, a, b, n - a, n - b + 1});
  double num = 0, den = 0;
  for (Channel ch : channels) {
    const float* c = ch.data();
    // `p` is the last frame played before the jump and `q` the first one after it. An IN on the
    // last frame has no successor, so `q` stands in for it.
    const double p = c[b - 1], q = c[a], q1 = a + 1 < n ? c[a + 1] : q;
    // For `p` 0.5, `q` 0.3 and `q1` 0.1 the jump is 0.2 and the bend 0, since the slope carries
    // on. Without history the cost is 0.16 / 0.34, about 0.47.
    const double jump = p - q, bend = (q - p) - (q1 - q);
    num += kJumpWeight * jump * jump + bend * bend;
    den += p * p + q * q;
    // What precedes the jump must resemble what preceded IN.
    for (int64_t k = 1; k < w; k += kSeamStride) {
      const double x = c[a - k], y = c[b - k];
      num += (x - y) * (x - y);
      den += x * x + y * y;
    }
  }
  // Numerator and denominator both grow with the square of the level, so loud and quiet passages
  // compare alike. The floor makes pure silence cost 0 instead of dividing by zero.
  return num / (den + kSeamFloor);
}

std::optional<std::vector<Candidate>> detect(const DetectInput& in, Progress& progress) {
  if (in.channels.empty()) fail("解析する音声ファイルを選択してください。");
  // Frame count and rate are checked first, since the range test below depends on both.
  const auto n = int64_t(frameCount(in.channels));
  checkRate(in.rate);
  // Finiteness is tested explicitly because an infinite `maxSec` would pass the comparisons and
  // later be converted to an integer.
  const bool lengths = std::isfinite(in.minSec) && std::isfinite(in.maxSec) && in.minSec > 0 &&
                       in.maxSec >= in.minSec && in.lo >= 0 && in.lo < in.hi && in.hi <= n &&
                       in.minSec * in.rate <= double(in.hi - in.lo);
  if (!lengths) fail("ループ時間の範囲を確認してください。");
  if (in.mode == DetectMode::opt && !in.existing) fail("既存のループがありません。");
  if ((in.mode == DetectMode::fixstart || in.mode == DetectMode::fixend) && !in.existing)
    fail("先にループ位置を設定してください");
  progress.at(0);
  try {
    Search search(in, progress, n);
    return search.run();
  } catch (const Cancelled&) {
    return std::nullopt;
  }
}

}  // namespace sorvinta

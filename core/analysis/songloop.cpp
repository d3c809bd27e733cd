#include "core/analysis/songloop.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "core/analysis/fft.h"

namespace sorvinta {
namespace {

struct Cancelled {};

// Blocks: about 46 ms of sound each, but never more than kMaxBlocks over the range, so that
// the stored distances (one byte per pair of blocks) stay within 8 MiB however long the track.
constexpr double kBlockSeconds = 0.046;
constexpr int64_t kMaxBlocks = 4096;
constexpr int64_t kMinBlocks = 8;
constexpr int64_t kWindowsPerBlock = 2;
constexpr double kDecimateAbove = 32000;  // analysed at half the rate above this
constexpr size_t kBands = 16;             // log-spaced level bands
constexpr double kBandLowHz = 60, kBandHighHz = 8000;
constexpr double kChromaLowHz = 100, kChromaHighHz = 4200;
constexpr double kChromaWeight = 1.5;  // harmony against tone colour in the distance
constexpr double kQuietBlock = 1e-3;   // power below this share of the loudest: no similarity

// A pair of blocks is alike when closer than the nearest 5 % of each block's own distances.
constexpr double kNearest = 0.05;
constexpr size_t kLevels = 256;
constexpr int64_t kScaleSamples = 4096;
constexpr double kScaleOfMedian = 4;
constexpr double kGapSeconds = 2;      // a run of likeness survives gaps this long
constexpr size_t kLagsProbed = 12;     // strongest lags checked on the waveform
constexpr size_t kReachingProbed = 6;  // and the strongest that reach the end of the music
constexpr int64_t kLagApart = 2;       // blocks: neighbouring lags are the same lag

// Waveform checks.
constexpr double kProbeRate = 11025;    // cross-correlation on the mono mix at about this rate
constexpr int64_t kProbeLength = 8192;  // samples of the probe rate
constexpr double kMinCorrelation = 0.3;
constexpr int64_t kFullRateWindow = 16384;
constexpr double kChunkSeconds = 0.023;  // the repeat is followed chunk by chunk
constexpr double kResidual = 0.1;        // the difference of a repeat: at most −10 dB
constexpr int64_t kChunkGap = 2;
constexpr int64_t kInWindow = 256;
constexpr int64_t kInStep = 16;
constexpr int64_t kSeamLead = 96;  // the seam compares this much before IN
constexpr double kSeamSpanSeconds = 0.01;
constexpr int64_t kLagSlack = 2;
constexpr double kMusicEnd = 1e-3;  // music ends where the power falls below this share
constexpr double kReachSeconds = 8;
constexpr double kReachShare = 0.15;

// Scores.
constexpr double kNotReaching = 0.6;
constexpr double kLongBase = 0.55;
constexpr double kWrapSeamless = 1;
// A wrap alone is no proof that the music repeats (noise wraps as smoothly as anything), so the
// whole range scores below 50 however cleanly it wraps, and below every cycle that repeats whole.
constexpr double kWrapScore = 48, kWrapRoughScore = 20;
constexpr double kBoundSlack = 0.05;  // the dialog's length bounds are rounded to 0.1 s

constexpr size_t kResults = 8;

int64_t ceilDiv(int64_t a, int64_t b) noexcept { return (a + b - 1) / b; }

size_t powerOfTwoAtLeast(double v) {
  size_t n = 1;
  while (double(n) < v) n <<= 1;
  return n;
}

// A stretch of the range where the music at t repeats at t + lag.
struct Run {
  int64_t lag = 0;
  int64_t start = 0, end = 0;  // blocks or frames, as the context says
  int64_t hits = 0;
  bool reaches = false;
};

// A verified cycle: the exact lag and the frames [from, to) whose audio repeats a lag later.
struct Cycle {
  int64_t lag = 0;
  int64_t from = 0, to = 0;
  bool reaches = false;
};

class Song {
 public:
  Song(const DetectInput& in, Progress& progress, double from)
      : in_(in), progress_(progress), from_(from), lo_(in.lo), hi_(in.hi), nc_(double(in.channels.size())) {}

  std::vector<Candidate> run() {
    std::vector<Candidate> out;
    if (blocks()) {
      features();
      distances();
      const std::vector<Run> lags = likeLags();
      cycles(lags, out);
    }
    whole(out);
    at(100);
    std::stable_sort(out.begin(), out.end(),
                     [](const Candidate& x, const Candidate& y) { return x.score > y.score; });
    if (out.size() > kResults) out.resize(kResults);
    return out;
  }

 private:
  void checkpoint() const {
    if (progress_.cancelled()) throw Cancelled{};
  }
  // Progress within this search's share.
  void at(double percent) { progress_.at(from_ + (100 - from_) * percent / 100); }

  double mono(int64_t t) const noexcept {
    double s = 0;
    for (Channel c : in_.channels) s += double(c[size_t(t)]);
    return s / nc_;
  }

  // The block grid over the range; false when the range is too short for cycles inside it.
  bool blocks() {
    const double rate = in_.rate;
    ds_ = rate > kDecimateAbove ? 2 : 1;
    fftSize_ = powerOfTwoAtLeast(rate / double(ds_) * kBlockSeconds);
    hop_ = std::max<int64_t>(int64_t(fftSize_) * ds_, ceilDiv(hi_ - lo_, kMaxBlocks));
    count_ = (hi_ - lo_) / hop_;
    if (count_ < kMinBlocks) return false;
    const double shortest = std::ceil(in_.minSec * rate / double(hop_));
    minLag_ = std::max<int64_t>(1, int64_t(shortest));
    maxLag_ = std::min(count_ - 1, int64_t(std::floor(in_.maxSec * rate / double(hop_))));
    return minLag_ <= maxLag_;
  }

  // Per block: log levels in 16 bands (standardised over the track) and the 12 pitch classes
  // as a unit vector, from the power spectra of up to two windows in the block.
  void features() {
    const Fft fft(fftSize_);
    const size_t half = fftSize_ / 2;
    const double ar = in_.rate / double(ds_);
    std::vector<double> window(fftSize_), re(fftSize_), im(fftSize_);
    for (size_t i = 0; i < fftSize_; ++i)
      window[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(fftSize_));
    std::vector<int> band(half, -1), pitch(half, -1);
    const double top = std::min(kBandHighHz, ar / 2 * 0.95);
    for (size_t k = 1; k < half; ++k) {
      const double hz = double(k) * ar / double(fftSize_);
      if (hz >= kBandLowHz && hz < top)
        band[k] = std::min(int(kBands) - 1,
                           int(double(kBands) * std::log(hz / kBandLowHz) / std::log(top / kBandLowHz)));
      if (hz >= kChromaLowHz && hz < std::min(kChromaHighHz, top))
        pitch[k] = int((std::lround(12 * std::log2(hz / 440)) % 12 + 12 + 9) % 12);
    }
    dims_ = kBands + 12;
    feat_.assign(size_t(count_) * dims_, 0.0);
    power_.assign(size_t(count_), 0.0);
    const int64_t span = int64_t(fftSize_) * ds_;
    const int64_t windows = std::clamp<int64_t>(hop_ / span, 1, kWindowsPerBlock);
    for (int64_t i = 0; i < count_; ++i) {
      if (i % 64 == 0) {
        checkpoint();
        at(25 * double(i) / double(count_));
      }
      double* f = &feat_[size_t(i) * dims_];
      for (int64_t w = 0; w < windows; ++w) {
        const int64_t start = lo_ + i * hop_ + w * (hop_ / windows);
        for (size_t j = 0; j < fftSize_; ++j) {
          const int64_t t = start + int64_t(j) * ds_;
          double v = 0;
          for (int64_t d = 0; d < ds_ && t + d < hi_; ++d) v += mono(t + d);
          re[j] = v / double(ds_) * window[j];
          im[j] = 0;
        }
        fft.run(re, im);
        for (size_t k = 1; k < half; ++k) {
          const double p = re[k] * re[k] + im[k] * im[k];
          power_[size_t(i)] += p;
          if (band[k] >= 0) f[band[k]] += p;
          if (pitch[k] >= 0) f[kBands + size_t(pitch[k])] += p;
        }
      }
      for (size_t b = 0; b < kBands; ++b) f[b] = std::log(1e-10 + f[b] / double(windows));
      double norm = 0;
      for (size_t p = 0; p < 12; ++p) norm += (f[kBands + p] = std::sqrt(f[kBands + p]));
      for (size_t p = 0; p < 12; ++p) f[kBands + p] = norm > 0 ? f[kBands + p] / norm * kChromaWeight : 0;
    }
    const double loudest = *std::max_element(power_.begin(), power_.end());
    quiet_.assign(size_t(count_), false);
    for (int64_t i = 0; i < count_; ++i) quiet_[size_t(i)] = !(power_[size_t(i)] > loudest * kQuietBlock);
    musicEnd_ = lo_;
    for (int64_t i = count_ - 1; i >= 0; --i)
      if (power_[size_t(i)] > loudest * kMusicEnd) {
        musicEnd_ = lo_ + (i + 1) * hop_;
        break;
      }
    // Standardise the bands over the sounding blocks, so that each weighs alike.
    for (size_t b = 0; b < kBands; ++b) {
      double sum = 0, sq = 0, n = 0;
      for (int64_t i = 0; i < count_; ++i)
        if (!quiet_[size_t(i)]) {
          const double v = feat_[size_t(i) * dims_ + b];
          sum += v;
          sq += v * v;
          n += 1;
        }
      const double mean = n > 0 ? sum / n : 0;
      const double sd = n > 1 ? std::sqrt(std::max(1e-12, sq / n - mean * mean)) : 1;
      for (int64_t i = 0; i < count_; ++i) {
        double& v = feat_[size_t(i) * dims_ + b];
        v = (v - mean) / sd / std::sqrt(double(kBands));
      }
    }
  }

  double distance(int64_t i, int64_t j) const noexcept {
    const double* x = &feat_[size_t(i) * dims_];
    const double* y = &feat_[size_t(j) * dims_];
    double s = 0;
    for (size_t k = 0; k < dims_; ++k) s += (x[k] - y[k]) * (x[k] - y[k]);
    return s;
  }

  uint8_t& stored(int64_t i, int64_t lag) noexcept {
    return bands_[size_t(offset_[size_t(lag - minLag_)] + i)];
  }
  uint8_t stored(int64_t i, int64_t lag) const noexcept {
    return bands_[size_t(offset_[size_t(lag - minLag_)] + i)];
  }

  // The distance of every pair of blocks whose lag is in range, one byte each, stored lag by
  // lag; then each block's own likeness threshold, the level of its nearest 5 %.
  void distances() {
    // The byte scale from the median of a fixed sample of pairs.
    std::vector<double> sample;
    uint64_t x = 0x2545F4914F6CDD1Dull;
    const int64_t lags = maxLag_ - minLag_ + 1;
    for (int64_t k = 0; k < kScaleSamples; ++k) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      const int64_t lag = minLag_ + int64_t(x % uint64_t(lags));
      const int64_t i = int64_t((x >> 20) % uint64_t(count_ - lag));
      if (!quiet_[size_t(i)] && !quiet_[size_t(i + lag)]) sample.push_back(distance(i, i + lag));
    }
    double median = 1;
    if (!sample.empty()) {
      std::nth_element(sample.begin(), sample.begin() + long(sample.size() / 2), sample.end());
      median = sample[sample.size() / 2];
    }
    const double scale = median > 0 ? kScaleOfMedian * median : 1;

    offset_.resize(size_t(lags) + 1);
    offset_[0] = 0;
    for (int64_t lag = minLag_; lag <= maxLag_; ++lag)
      offset_[size_t(lag - minLag_ + 1)] = offset_[size_t(lag - minLag_)] + (count_ - lag);
    bands_.assign(size_t(offset_.back()), uint8_t(kLevels - 1));
    std::vector<uint16_t> hist(size_t(count_) * kLevels, 0);
    for (int64_t lag = minLag_; lag <= maxLag_; ++lag) {
      if (lag % 16 == 0) {
        checkpoint();
        at(25 + 40 * double(lag - minLag_) / double(lags));
      }
      for (int64_t i = 0; i + lag < count_; ++i) {
        const int64_t j = i + lag;
        uint8_t q = uint8_t(kLevels - 1);
        if (!quiet_[size_t(i)] && !quiet_[size_t(j)]) {
          // The square root spreads the bytes over the near pairs that decide likeness.
          const double v = std::sqrt(std::min(1.0, distance(i, j) / scale));
          q = uint8_t(std::lround(v * double(kLevels - 1)));
        }
        stored(i, lag) = q;
        ++hist[size_t(i) * kLevels + q];
        ++hist[size_t(j) * kLevels + q];
      }
    }
    threshold_.assign(size_t(count_), 0);
    for (int64_t i = 0; i < count_; ++i) {
      const uint16_t* h = &hist[size_t(i) * kLevels];
      int64_t total = 0;
      for (size_t q = 0; q < kLevels; ++q) total += h[q];
      const int64_t want = std::max<int64_t>(1, int64_t(std::ceil(kNearest * double(total))));
      int64_t seen = 0;
      size_t q = 0;
      for (; q + 1 < kLevels; ++q)
        if ((seen += h[q]) >= want) break;
      threshold_[size_t(i)] = double(q);
    }
  }

  // Per lag, the runs of alike pairs (gaps of up to 2 s bridged); the lags whose runs hold the
  // most alike pairs, and those whose runs reach the end of the music, strongest first.
  std::vector<Run> likeLags() {
    const double hopSeconds = double(hop_) / in_.rate;
    const int64_t gap = std::max<int64_t>(2, std::llround(kGapSeconds / hopSeconds));
    const int64_t endBlock = (musicEnd_ - lo_) / hop_;
    std::vector<Run> best(size_t(maxLag_ - minLag_ + 1)), reaching(best.size());
    for (int64_t lag = minLag_; lag <= maxLag_; ++lag) {
      if (lag % 64 == 0) checkpoint();
      const int64_t reach = std::max<int64_t>(std::llround(kReachSeconds / hopSeconds),
                                              std::llround(kReachShare * double(lag)));
      Run cur{lag, -1, -1, 0, false};
      Run& top = best[size_t(lag - minLag_)];
      Run& far = reaching[size_t(lag - minLag_)];
      top.lag = far.lag = lag;
      auto close = [&] {
        if (cur.start < 0) return;
        cur.reaches = cur.end + lag >= endBlock - reach;
        if (cur.hits > top.hits) top = cur;
        if (cur.reaches && cur.hits > far.hits) far = cur;
      };
      for (int64_t i = 0; i + lag < count_; ++i) {
        const double q = stored(i, lag);
        const bool alike =
            q < double(kLevels - 1) && q <= (threshold_[size_t(i)] + threshold_[size_t(i + lag)]) / 2;
        if (!alike) continue;
        if (cur.start >= 0 && i - cur.end > gap) {
          close();
          cur = {lag, -1, -1, 0, false};
        }
        if (cur.start < 0) cur.start = i;
        cur.end = i + 1;
        ++cur.hits;
      }
      close();
    }
    at(70);
    auto strongest = [&](const std::vector<Run>& runs, size_t limit, std::vector<Run>& into) {
      std::vector<Run> peaks;
      for (size_t k = 0; k < runs.size(); ++k) {
        if (runs[k].hits == 0) continue;
        bool peak = true;
        for (int64_t d = -kLagApart; d <= kLagApart && peak; ++d) {
          const int64_t o = int64_t(k) + d;
          if (d == 0 || o < 0 || o >= int64_t(runs.size())) continue;
          peak =
              runs[size_t(o)].hits < runs[k].hits || (runs[size_t(o)].hits == runs[k].hits && o > int64_t(k));
        }
        if (peak) peaks.push_back(runs[k]);
      }
      std::stable_sort(peaks.begin(), peaks.end(),
                       [](const Run& a, const Run& b) { return a.hits > b.hits; });
      for (size_t k = 0; k < std::min(limit, peaks.size()); ++k) into.push_back(peaks[k]);
    };
    std::vector<Run> out;
    strongest(best, kLagsProbed, out);
    strongest(reaching, kReachingProbed, out);
    return out;
  }

  // The normalised cross-correlation of the mono mix at the probe rate: the lag near `guess`
  // (within ±radius frames) where the audio from t repeats best, and how well.
  std::pair<int64_t, double> probe(int64_t t, int64_t guess, int64_t radius) const {
    const int64_t q = std::max<int64_t>(1, std::llround(in_.rate / kProbeRate));
    const int64_t reach = ceilDiv(radius, q) + 1;
    const int64_t length = kProbeLength;
    if (t < lo_ || t + guess - reach * q < lo_ || t + guess + (reach + length) * q > hi_ ||
        t + length * q > hi_)
      return {guess, -1};
    const Fft fft(powerOfTwoAtLeast(double(length + 2 * reach)));
    const size_t m = fft.size();
    auto decimated = [&](int64_t from, size_t i) {
      double v = 0;
      for (int64_t d = 0; d < q; ++d) v += mono(from + int64_t(i) * q + d);
      return v / double(q);
    };
    std::vector<double> xr(m, 0), xi(m, 0), yr(m, 0), yi(m, 0);
    double xx = 0;
    for (size_t i = 0; i < size_t(length); ++i) xx += (xr[i] = decimated(t, i)) * xr[i];
    const int64_t y0 = t + guess - reach * q;
    const size_t ylen = size_t(length + 2 * reach);
    std::vector<double> energy(ylen + 1, 0);
    for (size_t i = 0; i < ylen; ++i) {
      yr[i] = decimated(y0, i);
      energy[i + 1] = energy[i] + yr[i] * yr[i];
    }
    fft.run(xr, xi);
    fft.run(yr, yi);
    // conj(X) · Y, transformed back by the forward transform of the conjugate.
    for (size_t k = 0; k < m; ++k) {
      const double r = xr[k] * yr[k] + xi[k] * yi[k], i = xr[k] * yi[k] - xi[k] * yr[k];
      xr[k] = r;
      xi[k] = -i;
    }
    fft.run(xr, xi);
    int64_t bestShift = reach;
    double bestCorr = -2;
    for (int64_t s = 0; s <= 2 * reach; ++s) {
      const double yy = energy[size_t(s + length)] - energy[size_t(s)];
      const double c = xr[size_t(s)] / double(m) / std::sqrt(xx * yy + 1e-30);
      if (c > bestCorr) {
        bestCorr = c;
        bestShift = s;
      }
    }
    // At the full rate, the frames around the probe rate's answer.
    const int64_t coarse = guess + (bestShift - reach) * q;
    const int64_t w = std::min(kFullRateWindow, length * q);
    int64_t lag = coarse;
    double corr = -2;
    for (int64_t d = -q - 1; d <= q + 1; ++d) {
      const int64_t l = coarse + d;
      if (l <= 0 || t + l + w > hi_) continue;
      double xy = 0, x2 = 0, y2 = 0;
      for (int64_t k = 0; k < w; ++k) {
        const double a = mono(t + k), b = mono(t + l + k);
        xy += a * b;
        x2 += a * a;
        y2 += b * b;
      }
      const double c = xy / std::sqrt(x2 * y2 + 1e-30);
      if (c > corr) {
        corr = c;
        lag = l;
      }
    }
    return {lag, corr};
  }

  // The share of the difference between the audio at [t, t + len) and a lag later, or −1 for
  // silence on both sides.
  double residual(int64_t t, int64_t len, int64_t lag) const noexcept {
    double diff = 0, sum = 0;
    for (int64_t k = 0; k < len; k += 2) {
      for (Channel c : in_.channels) {
        const double a = c[size_t(t + k)], b = c[size_t(t + k + lag)];
        diff += (a - b) * (a - b);
        sum += a * a + b * b;
      }
    }
    if (sum < 1e-9 * double(len)) return -1;
    return diff / sum;
  }

  // Follows the repeat at `lag` chunk by chunk from t outwards; the frames [from, to) that
  // repeat, or nothing when t itself does not.
  std::optional<Cycle> follow(int64_t t, int64_t lag) const {
    const int64_t chunk = std::max<int64_t>(64, std::llround(in_.rate * kChunkSeconds));
    const int64_t last = hi_ - lag - chunk;  // the last chunk start with both sides in range
    if (last < lo_) return std::nullopt;
    t = std::clamp(t, lo_, last);
    auto good = [&](int64_t s) {
      const double r = residual(s, chunk, lag);
      return r <= kResidual;  // silence (−1) carries the run on
    };
    if (!good(t) || residual(t, chunk, lag) < 0) return std::nullopt;
    int64_t from = t, misses = 0;
    for (int64_t s = t - chunk; s >= lo_; s -= chunk) {
      if (good(s)) {
        from = s;
        misses = 0;
      } else if (++misses > kChunkGap)
        break;
    }
    int64_t to = t + chunk;
    misses = 0;
    for (int64_t s = t + chunk; s <= last; s += chunk) {
      if (good(s)) {
        to = s + chunk;
        misses = 0;
      } else if (++misses > kChunkGap)
        break;
    }
    // IN where the repeat begins, to a few frames: the earliest short window from a chunk
    // before on that repeats.
    for (int64_t s = std::max(lo_, from - chunk); s + kInWindow <= from + chunk; s += kInStep) {
      const double r = residual(s, kInWindow, lag);
      if (r >= 0 && r <= kResidual) {
        from = s;
        break;
      }
    }
    const int64_t reach =
        std::max<int64_t>(std::llround(kReachSeconds * in_.rate), std::llround(kReachShare * double(lag)));
    return Cycle{lag, from, to, to + lag >= musicEnd_ - reach};
  }

  // How much a verified cycle is worth: the share of a whole cycle that repeats, whether the
  // repeat lasts to the end of the music, and the cycle's length against the music's.
  double worth(int64_t lag, int64_t covered, bool reaches) const noexcept {
    const double whole = std::min(1.0, double(covered) / double(lag));
    const double music = double(std::max<int64_t>(1, musicEnd_ - lo_));
    return whole * whole * (reaches ? 1 : kNotReaching) *
           (kLongBase + (1 - kLongBase) * std::min(1.0, double(lag) / music));
  }

  bool fits(int64_t a, int64_t b) const noexcept {
    const double len = double(b - a);
    return a >= lo_ && b <= hi_ && a < b && len >= in_.minSec * in_.rate && len <= in_.maxSec * in_.rate;
  }

  // The frame-exact join of a cycle: IN from where the repeat holds for the seam's whole look
  // back, within 10 ms; the lag within ±2 frames; the lowest seam cost, the earliest on ties.
  std::optional<Candidate> join(const Cycle& c, int64_t multiple) const {
    const int64_t span = std::max<int64_t>(1, std::llround(in_.rate * kSeamSpanSeconds));
    const int64_t lag = c.lag * multiple;
    Candidate best{0, 0, std::numeric_limits<double>::infinity(), 0};
    const int64_t first = std::min(c.from + kSeamLead, c.to - 1);
    for (int64_t a = first; a < std::min(first + span, c.to); ++a)
      for (int64_t d = -kLagSlack; d <= kLagSlack; ++d) {
        const int64_t b = a + lag + d;
        if (!fits(a, b)) continue;
        const double s = seam(in_.channels, a, b);
        if (s < best.cost) best = {a, b, s, 0};
      }
    if (!std::isfinite(best.cost)) return std::nullopt;
    const int64_t covered = (c.to - best.start) - (multiple - 1) * c.lag;
    if (covered <= 0) return std::nullopt;
    best.score = 100 * worth(best.end - best.start, covered, c.reaches) / (1 + best.cost);
    return best;
  }

  void cycles(const std::vector<Run>& lags, std::vector<Candidate>& out) {
    std::vector<Cycle> found;
    for (size_t k = 0; k < lags.size(); ++k) {
      checkpoint();
      at(70 + 25 * double(k) / double(lags.size()));
      const Run& r = lags[k];
      const int64_t guess = r.lag * hop_;
      // Three probes along the run; the best of them gives the exact lag.
      std::pair<int64_t, double> best{guess, -2};
      int64_t where = 0;
      for (double f : {0.25, 0.5, 0.75}) {
        const int64_t t = lo_ + int64_t((double(r.start) + f * double(r.end - r.start)) * double(hop_));
        const auto p = probe(t, guess, hop_);
        if (p.second > best.second) {
          best = p;
          where = t;
        }
      }
      if (best.second < kMinCorrelation) continue;
      bool seen = false;
      for (const Cycle& c : found)
        seen = seen || (std::abs(c.lag - best.first) <= kLagSlack && where >= c.from && where < c.to);
      if (seen) continue;
      auto c = follow(where, best.first);
      if (c) found.push_back(*c);
    }
    checkpoint();
    for (const Cycle& c : found) {
      for (int64_t m = 1; c.from + m * c.lag <= hi_; ++m) {
        if (m > 1 && (m - 1) * c.lag >= c.to - c.from) break;
        auto cand = join(c, m);
        if (!cand) continue;
        bool dup = false;
        for (const Candidate& o : out)
          dup = dup || (std::llabs((o.end - o.start) - (cand->end - cand->start)) <= kLagSlack &&
                        std::llabs(o.start - cand->start) < c.lag);
        if (!dup) out.push_back(*cand);
      }
    }
  }

  // The whole range as the loop: a restart that runs on into the start scores up to 48, any
  // other at most 20. The longest bound may have been rounded below the range's length.
  void whole(std::vector<Candidate>& out) const {
    const double len = double(hi_ - lo_);
    if (len < in_.minSec * in_.rate || len > (in_.maxSec + kBoundSlack) * in_.rate) return;
    const double w = wrapCost(in_.channels, lo_, hi_);
    const double s = w < kWrapSeamless ? kWrapScore / (1 + w) : kWrapRoughScore / (1 + w);
    out.push_back({lo_, hi_, w, s});
  }

  const DetectInput& in_;
  Progress& progress_;
  const double from_;
  const int64_t lo_, hi_;
  const double nc_;
  int64_t ds_ = 1;
  size_t fftSize_ = 0;
  int64_t hop_ = 1;
  int64_t count_ = 0;
  int64_t minLag_ = 1, maxLag_ = 0;
  size_t dims_ = 0;
  std::vector<double> feat_;
  std::vector<double> power_;
  std::vector<bool> quiet_;
  int64_t musicEnd_ = 0;
  std::vector<int64_t> offset_;
  std::vector<uint8_t> bands_;
  std::vector<double> threshold_;
};

}  // namespace

std::optional<std::vector<Candidate>> songLoop(const DetectInput& input, Progress& progress, double from) {
  try {
    Song song(input, progress, from);
    return song.run();
  } catch (const Cancelled&) {
    return std::nullopt;
  }
}

double wrapCost(Channels channels, int64_t lo, int64_t hi) noexcept {
  constexpr int64_t kStepWindow = 64, kLevelWindow = 1024;
  const int64_t n = hi - lo;
  if (n < 4) return std::numeric_limits<double>::infinity();
  const int64_t w = std::min(kStepWindow, n / 2), lw = std::min(kLevelWindow, n / 2);
  double jump = 0, stepEnd = 0, stepStart = 0, levelEnd = 0, levelStart = 0;
  for (Channel ch : channels) {
    const float* c = ch.data();
    const double j = double(c[lo]) - double(c[hi - 1]);
    jump += j * j;
    for (int64_t k = 1; k < w; ++k) {
      const double e = double(c[hi - k]) - double(c[hi - k - 1]),
                   s = double(c[lo + k]) - double(c[lo + k - 1]);
      stepEnd += e * e;
      stepStart += s * s;
    }
    for (int64_t k = 0; k < lw; ++k) {
      levelEnd += double(c[hi - 1 - k]) * double(c[hi - 1 - k]);
      levelStart += double(c[lo + k]) * double(c[lo + k]);
    }
  }
  const double frames = double(lw) * double(channels.size());
  levelEnd /= frames;
  levelStart /= frames;
  constexpr double kSilent = 1e-8;  // −80 dB of full scale
  if (levelEnd < kSilent && levelStart < kSilent) return 0;
  const double steps = double(w - 1);
  const double step = std::min(stepEnd, stepStart) / steps + 1e-12;
  // A jump of twice the usual step, or a level 6 dB apart, counts 1.
  return jump / (4 * step) +
         std::fabs(std::log((levelEnd + kSilent) / (levelStart + kSilent))) / std::log(4.0);
}

}  // namespace sorvinta

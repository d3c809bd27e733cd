/*
 * Ranks tempo guesses for decoded audio and, separately, works out a tempo from click times. For
 * audio, up to three sections are averaged down to a low rate, turned into one onset curve per
 * frequency band, scaled and autocorrelated. The correlations add up in one table indexed by lag
 * in frames, which must be complete before beat periods are scored from it. Peaks of that score
 * become tempos, are weighted, sorted and thinned. The tap half keeps no state: the caller passes
 * back the list it was last given.
 */
#include "core/analysis/tempo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "core/analysis/fft.h"
#include "core/error.h"

namespace sorvinta {
namespace {

constexpr size_t kFrame = 512;  // N
constexpr size_t kHop = 128;    // H
constexpr double kAnalysisRate = 11025;
constexpr double kSectionSeconds = 25;
constexpr size_t kMinFrames = 100;
constexpr size_t kBands = 3;
constexpr double kLowBandHz = 250;
constexpr double kHighBandHz = 2000;
constexpr double kOnsetFloor = 0.6;
constexpr double kMinEnergy = 1e-6;
constexpr double kMinPeak = 0.025;
constexpr double kOctaveRatio = 0.045;
constexpr double kOctaveShare = 0.60;
constexpr double kOctavePenalty = 0.72;
constexpr size_t kCandidates = 6;
constexpr double kPreferredBpm = 135;

constexpr double kTapGapMs = 2500;
constexpr size_t kTapsHeld = 9;

using Curve = std::vector<double>;

// The onset curves of one section: per band, the summed rise of the log magnitude spectrum
// from frame to frame.
std::array<Curve, kBands> onsets(Channels channels, size_t ds, double r, size_t start, size_t span) {
  const Fft fft(kFrame);
  std::vector<double> re(kFrame), im(kFrame);
  std::array<double, kFrame> window{};
  for (size_t i = 0; i < kFrame; ++i)
    window[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(kFrame));
  std::array<size_t, kFrame / 2> band{};
  // Bins 0 and 1 are skipped here and in the sum below, which leaves out DC. At r = 11025 a bin is
  // 21.5 Hz wide, so band 0 takes bins 2 to 11, band 1 bins 12 to 92 and band 2 the rest.
  for (size_t k = 2; k < kFrame / 2; ++k) {
    const double hz = double(k) * r / double(kFrame);
    band[k] = hz < kLowBandHz ? 0 : hz < kHighBandHz ? 1 : 2;
  }
  const size_t used = std::min<size_t>(2, channels.size());
  std::vector<std::array<double, kFrame / 2>> previous(used);
  // Starting from zero makes the first frame's whole spectrum count as a rise; normalise therefore
  // keeps that frame out of the mean and then zeroes it.
  for (auto& p : previous) p.fill(0.0);
  std::array<Curve, kBands> curves;
  for (size_t pos = start; pos + kFrame <= start + span; pos += kHop) {
    std::array<double, kBands> value{};
    for (size_t c = 0; c < used; ++c) {
      const Channel ch = channels[c];
      for (size_t i = 0; i < kFrame; ++i) {
        const size_t from = (pos + i) * ds;
        double sum = 0;
        // Each analysis sample is the mean of ds input samples, a simple low-pass before the rate
        // drops.
        for (size_t j = from; j < std::min(from + ds, ch.size()); ++j) sum += double(ch[j]);
        re[i] = sum / double(ds) * window[i];
        im[i] = 0;
      }
      fft.run(re, im);
      for (size_t k = 2; k < kFrame / 2; ++k) {
        const double v = std::log(1 + std::sqrt(re[k] * re[k] + im[k] * im[k]));
        // Falling bins add nothing, so a decaying note cannot cancel an attack elsewhere in the
        // band.
        value[band[k]] += std::max(0.0, v - previous[c][k]);
        previous[c][k] = v;
      }
    }
    for (size_t b = 0; b < kBands; ++b) curves[b].push_back(value[b]);
  }
  return curves;
}

// Each value relative to the curve's mean, less a floor; the first frame has no predecessor.
void normalise(Curve& c) noexcept {
  if (c.empty()) return;
  double sum = 0;
  for (size_t i = 1; i < c.size(); ++i) sum += c[i];
  const double mean = c.size() > 1 ? sum / double(c.size() - 1) : 0.0;
  // A value 1.5 times the mean becomes 0.9, and one below 0.6 times the mean becomes 0. The tiny
  // addend keeps an all-zero curve from dividing by zero.
  for (double& x : c) x = std::max(0.0, x / (mean + 1e-9) - kOnsetFloor);
  c[0] = 0;
}

}  // namespace

std::vector<TempoCandidate> tempoAnalyze(Channels channels, double rate, double lo, double hi) {
  // Written as a negation so that a NaN bound is refused too.
  if (!(lo >= 30 && hi <= 300 && hi > lo)) fail("BPM範囲を確認してください");
  const size_t n = frameCount(channels);
  checkRate(rate);
  // The divisor is whole, so the real analysis rate varies: 48000 Hz gives ds = 4 and r = 12000.
  // Later times must use r, not kAnalysisRate.
  const auto ds = size_t(std::max<long long>(1, std::llround(rate / kAnalysisRate)));
  const double r = rate / double(ds);
  const double dt = double(kHop) / r;
  const size_t total = n / ds;
  const size_t span = std::min(total, size_t(std::floor(r * kSectionSeconds)));
  std::vector<size_t> starts = {0};
  if (total > span)
    for (size_t s : {(total - span) / 2, total - span})
      if (std::find(starts.begin(), starts.end(), s) == starts.end()) starts.push_back(s);

  // The score reads up to three times a lag. At 44100 Hz and lo = 60 a beat is 86.1 frames, the
  // longest lag scanned is 87 and maxLag is 261 = 3 × 87; the extra 2 covers that rounding.
  const auto maxLag = size_t(std::ceil(60 / dt / lo * 3)) + 2;
  std::vector<double> acc(maxLag + 1, 0.0);
  size_t used = 0;
  for (size_t start : starts) {
    std::array<Curve, kBands> curves = onsets(channels, ds, r, start, span);
    // 100 frames take 512 + 99 × 128 = 13184 analysis samples.
    if (curves[0].size() < kMinFrames) continue;
    for (Curve& c : curves) {
      normalise(c);
      double energy = 0;
      for (double x : c) energy += x * x;
      if (energy < kMinEnergy) continue;
      ++used;
      const size_t len = c.size();
      // Stopping at three quarters of the curve leaves at least a quarter of it overlapping;
      // longer lags add 0.
      for (size_t k = 1; k <= maxLag && double(k) < 0.75 * double(len); ++k) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = k; i < len; ++i) {
          xy += c[i] * c[i - k];
          xx += c[i] * c[i];
          yy += c[i - k] * c[i - k];
        }
        // Dividing by both energies keeps loud bands from outweighing quiet ones. When den is 0,
        // xy is 0 as well.
        const double den = std::sqrt(xx * yy);
        acc[k] += xy / (den == 0 ? 1 : den);
      }
    }
  }
  if (used == 0) return {};
  for (double& a : acc) a /= double(used);

  auto at = [&](double lag) {
    if (lag < 0 || lag > double(maxLag)) return 0.0;
    const auto i = size_t(lag);
    const double f = lag - double(i);
    return acc[i] * (1 - f) + (i + 1 <= maxLag ? acc[i + 1] : 0.0) * f;
  };
  // A true beat period also correlates at two and three beats. Lags past the table count as 0.
  auto score = [&](double k) { return 0.70 * at(k) + 0.20 * at(2 * k) + 0.10 * at(3 * k); };

  struct Peak {
    double bpm, score;
  };
  std::vector<Peak> peaks;  // in order of increasing lag
  const double perMinute = 60 / dt;
  // Starting at 2 keeps k − 1 off acc[0], which is never filled.
  const auto first = size_t(std::max(2.0, std::floor(perMinute / hi)));
  const auto last = size_t(std::ceil(perMinute / lo));
  for (size_t k = first; k <= last; ++k) {
    const double l = score(double(k) - 1), m = score(double(k)), rr = score(double(k) + 1);
    if (!(m >= l && m >= rr && m >= kMinPeak)) continue;
    // The vertex of the parabola through the three scores gives a fractional lag: 0.4, 0.6, 0.5
    // yield delta = 0.17, so k = 43 at r = 11025 means 119.7 BPM instead of 120.2.
    double den = l - 2 * m + rr;
    if (den == 0) den = 1;
    const double delta = std::clamp(0.5 * (l - rr) / den, -0.5, 0.5);
    const double bpm = perMinute / (double(k) + delta);
    if (bpm < lo || bpm > hi) continue;
    const double octaves = std::log2(bpm / kPreferredBpm);
    // A mild preference only: one octave from 135 BPM costs about 4 %.
    peaks.push_back({bpm, m * (0.94 + 0.06 * std::exp(-octaves * octaves))});
  }
  // A tempo whose double, triple or quadruple is itself a strong peak is more likely that
  // faster tempo's half (or third, quarter).
  for (size_t i = 0; i < peaks.size(); ++i) {
    bool faster = false;
    for (size_t j = 0; j < peaks.size() && !faster; ++j) {
      if (j == i) continue;
      const double ratio = peaks[j].bpm / peaks[i].bpm;
      for (double multiple : {2.0, 3.0, 4.0})
        faster = faster || (std::fabs(ratio - multiple) <= kOctaveRatio &&
                            peaks[j].score > kOctaveShare * peaks[i].score);
    }
    // With 140 BPM at 0.50 and 70 BPM at 0.55, the slower one drops to 0.396 and ranks second.
    // Scores change in place, so a faster peak has already taken its own penalty when a slower one
    // is compared with it.
    if (faster) peaks[i].score *= kOctavePenalty;
  }
  std::stable_sort(peaks.begin(), peaks.end(),
                   [](const Peak& a, const Peak& b) { return a.score > b.score; });
  std::vector<TempoCandidate> out;
  for (const Peak& p : peaks) {
    if (out.size() >= kCandidates) break;
    // The list is sorted, so the better of two close tempos stays; at 120 BPM anything within 3
    // BPM is a duplicate.
    const bool near = std::any_of(out.begin(), out.end(), [&](const TempoCandidate& t) {
      return std::fabs(t.bpm - p.bpm) <= std::max(1.0, 0.025 * p.bpm);
    });
    if (!near) out.push_back({p.bpm, p.score});
  }
  return out;
}

TapResult tapTempo(std::vector<double> taps, double now) {
  if (!taps.empty() && now - taps.back() > kTapGapMs) taps.clear();
  taps.push_back(now);
  if (taps.size() > kTapsHeld) taps.erase(taps.begin());
  TapResult r;
  if (taps.size() >= 2) {
    // Only the first and last taps matter: 5 taps over 2000 ms give 120. A zero span gives
    // infinity, which the range test rejects.
    const double bpm = 60000 * double(taps.size() - 1) / (now - taps.front());
    if (bpm >= 30 && bpm <= 300) r.bpm = bpm;
  }
  r.taps = std::move(taps);
  return r;
}

}  // namespace sorvinta

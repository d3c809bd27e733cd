/*
 * Turns a level request into one linear gain without changing the samples. ampAnalyze first
 * settles the DC offsets, since peak, RMS and loudness are all measured on samples with those
 * offsets removed. It then derives the gain from the level that the mode selects, lowers it if the
 * peak would pass full scale, and reports the resulting levels.
 */
#include "core/analysis/gain.h"

#include <cmath>

#include "core/analysis/loudness.h"
#include "core/error.h"

namespace sorvinta {

AmpMode ampModeOf(std::string_view name) {
  if (name == "gain") return AmpMode::gain;
  if (name == "peak") return AmpMode::peak;
  if (name == "rms") return AmpMode::rms;
  if (name == "lufs") return AmpMode::lufs;
  fail("設定値を確認してください");
}

double ampDb(double x) noexcept { return 20 * std::log10(x); }

AmpPlan ampAnalyze(const AmpRequest& request) {
  const Channels ch = request.channels;
  if (ch.empty() || ch.size() > 2) fail("デコード結果が一致しないか非対応チャンネル");
  const size_t n = frameCount(ch);
  checkRate(request.rate);
  const AmpTarget target = ampTarget(request.mode);
  const double v = request.value;
  if (!std::isfinite(v) || v < target.min || v > target.max) fail("設定値を確認してください");

  AmpPlan plan;
  plan.mode = request.mode;
  plan.dc.assign(ch.size(), 0.0);
  if (request.removeDc && n > 0)
    for (size_t c = 0; c < ch.size(); ++c) {
      double sum = 0;
      for (float x : ch[c]) sum += double(x);
      plan.dc[c] = sum / double(n);
    }

  double squares = 0;
  for (size_t c = 0; c < ch.size(); ++c)
    for (float x : ch[c]) {
      const double y = double(x) - plan.dc[c];
      // std::fmax ignores a NaN operand, whereas squares carries it on into rms.
      plan.p = std::fmax(plan.p, std::fabs(y));
      squares += y * y;
    }
  // An empty range has no level (ampDb(0) = −∞), rather than the 0 / 0 of its mean.
  plan.rms = n > 0 ? std::sqrt(squares / double(n * ch.size())) : 0.0;

  const bool normalise = request.mode != AmpMode::gain;
  if (request.mode == AmpMode::lufs)
    plan.current = intLoud(ch, request.rate, plan.dc, 1.0).value_or(-INFINITY);
  else if (request.mode == AmpMode::rms)
    plan.current = ampDb(plan.rms);
  else
    plan.current = ampDb(plan.p);
  if (normalise && !std::isfinite(plan.current)) fail("無音または測定できない範囲です");

  // A level of −20 with a target of −14 needs +6 dB, a factor of about 1.995.
  const double db = normalise ? v - plan.current : v;
  plan.g = std::pow(10.0, db / 20);
  if (!std::isfinite(plan.g)) fail("ゲインが大きすぎます");
  // A peak of 0.8 with a gain of 2 would reach 1.6, so the gain becomes 1 / 0.8 = 1.25. The
  // product test also rules out dividing by a zero peak.
  if (request.limit && plan.p * plan.g > 1) {
    plan.g = 1 / plan.p;
    plan.limited = true;
  }
  plan.peak = ampDb(plan.p * plan.g);
  plan.actual = ampDb(plan.g);
  plan.after = request.mode == AmpMode::lufs
                   ? intLoud(ch, request.rate, plan.dc, plan.g).value_or(-INFINITY)
                   : plan.current + plan.actual;
  return plan;
}

}  // namespace sorvinta

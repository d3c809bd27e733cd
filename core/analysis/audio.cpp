/*
 * Input checks that refuse channels of unequal length and unusable sample rates.
 */
#include "core/analysis/audio.h"

#include <cmath>

#include "core/error.h"

namespace sorvinta {

size_t frameCount(Channels channels) {
  if (channels.empty()) return 0;
  const size_t n = channels[0].size();
  for (Channel c : channels)
    if (c.size() != n) fail("デコード結果が一致しないか非対応チャンネル");
  return n;
}

void checkRate(double rate) {
  // NaN < 1 is false, so the finiteness test must catch it.
  if (!std::isfinite(rate) || rate < 1) fail("サンプルレートが不正です");
}

}  // namespace sorvinta

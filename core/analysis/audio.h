// Decoded audio as every analysis takes it: planar channels of 32-bit float samples (full
// scale ±1) and their rate in frames per second. The channels are views that the caller keeps
// alive for the length of the call; no analysis keeps them or writes to them.
#pragma once
#include <cstddef>
#include <span>

namespace sorvinta {

using Channel = std::span<const float>;
using Channels = std::span<const Channel>;

// The common frame count of the channels (0 without channels). Throws
// "デコード結果が一致しないか非対応チャンネル" when their lengths differ: every analysis reads
// frame i of every channel.
size_t frameCount(Channels channels);

// Throws "サンプルレートが不正です" unless the rate is finite and at least 1 frame per second.
void checkRate(double rate);

}  // namespace sorvinta

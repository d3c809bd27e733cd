// Conversion of decoded audio, with its loops, into a WAV file at a chosen rate, channel count
// and sample format, the first step of every export; AIFF and FLAC are then made from that WAV
// by `toAIFF` and `toFLAC`, Ogg Vorbis by the encoder (vorbis/) and `encFinish`.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/edit/float_wav.h"
#include "core/loop.h"
#include "core/meta.h"

namespace sorvinta {

// Sample data of an export is limited to 500 MiB.
inline constexpr uint64_t kExportLimit = 524288000;

// What an export writes: the target container ("WAV", "AIFF", "FLAC", "OGG"), rate, channels,
// bits (32 = float; always 32 for OGG, whose WAV is the encoder's input) and `frames`, the
// length at the new rate: round(source frames × rate / source rate).
struct ExportPlan {
  std::string format;
  int64_t rate = 0, channels = 0, frames = 0;
  int bits = 32;
};

// The plan for a source of `meta.rate`, `meta.frames` and `meta.channels`; a rate or channel
// count of 0 keeps the source's. Throws "Unsupported export format" for another container and
// "出力サイズまたはチャンネル数が非対応です" for 0 frames, more than 500 MiB of samples or more
// than 2 channels.
ExportPlan exportPlan(const Meta& meta, std::string_view format, int64_t rate, int bits, int64_t channels);

// The loops at the new rate: start = round(start × rate / from), end = min(n, round(end × rate /
// from)), every other field kept; loops that become empty are dropped.
std::vector<Loop> exportLoops(const std::vector<Loop>& loops, int64_t from, int64_t rate, int64_t n);

// The export WAV: "fmt " (format 3 for 32 bits, else 1), a "fact" for 32 bits, and `n` frames of
// the audio's channels (zero past the audio's end): floats as they are, 16 and 24 bits as
// round(x × 2^(bits−1)) clamped, no dither. With loops, every one goes into a new smpl chunk.
Bytes exportWav(const AudioView& audio, int64_t n, int bits, const std::vector<Loop>& loops);

// The same file written a piece at a time, so that the page can give its event loop a turn
// between pieces: the header and `n` silent frames at construction (the refusals of `exportWav`),
// `put` stores a channel's samples from frame `from` on (past `n` they are dropped), `finish`
// adds the loops and hands the file over, after which the writer is spent.
class ExportWavWriter {
 public:
  ExportWavWriter(int64_t rate, size_t channels, int64_t n, int bits);
  void put(size_t channel, int64_t from, std::span<const float> samples);
  Bytes finish(const std::vector<Loop>& loops);

 private:
  Bytes out_;
  size_t channels_, width_, dataAt_;
  int64_t n_;
  int bits_;
  bool spent_ = false;
};

// The audio at `rate` with `channels` and exactly `n` frames. Channels mix as Web Audio's
// speaker rules do (mono to stereo copies, stereo to mono averages); the rate changes through a
// windowed-sinc filter (see resample.cpp). Audio already at the target is copied as it is.
std::vector<std::vector<float>> render(const AudioView& audio, int64_t channels, int64_t rate, int64_t n);

// The samples of a WAV file (integer PCM of 8 to 32 bits, float of 32 or 64 bits, plain or
// extensible) as planar floats at full scale ±1, by the core's WAV decoder. Throws "非対応の WAV
// 形式" for another format.
std::vector<std::vector<float>> wavDecode(View bytes);

// The last step of an Ogg export: the encoder's output read back (every page's CRC and the
// Vorbis headers), its length and rate compared with the input's ("Ogg の出力サンプル数が
// 一致しません"), and the loop written into its comment header with the tag style `tag`.
Bytes encFinish(View ogg, int64_t frames, int64_t rate, const std::optional<Loop>& loop,
                std::string_view tag);

}  // namespace sorvinta

/*
 * Settles the size and format of an export, moves loops to the new rate and assembles the WAV
 * bytes, with a final check for Ogg output. The writer allocates the whole file at construction,
 * so storing samples only overwrites silence and the header never needs patching. Samples may
 * arrive in any order of channel and position, but all before finish, which moves the buffer out
 * and makes later calls fail. The one-call export drives that same writer, so both routes give the
 * same bytes.
 */
#include "core/convert/convert.h"

#include <algorithm>
#include <cmath>

#include "core/decode/decoder.h"
#include "core/edit/bits.h"
#include "core/error.h"
#include "core/formats/ogg.h"
#include "core/formats/wav.h"
#include "core/text.h"

namespace sorvinta {

ExportPlan exportPlan(const Meta& meta, std::string_view format, int64_t rate, int bits, int64_t channels) {
  if (format != "WAV" && format != "AIFF" && format != "FLAC" && format != "OGG")
    fail("Unsupported export format");
  ExportPlan p;
  p.format = std::string(format);
  p.rate = rate == 0 ? meta.rate : rate;
  p.channels = channels == 0 ? meta.channels : channels;
  p.bits = format == "OGG" ? 32 : bits;
  if (p.bits != 16 && p.bits != 24 && p.bits != 32) fail("Unsupported export format");
  if (p.rate <= 0 || meta.rate <= 0 || meta.frames < 0) fail("出力サイズまたはチャンネル数が非対応です");
  const double n = roundHalfUp(double(meta.frames) * double(p.rate) / double(meta.rate));
  const uint64_t frameSize = uint64_t(p.channels > 0 ? p.channels : 0) * uint64_t(p.bits / 8);
  // The channel tests must precede the division, because frameSize is 0 when there are no
  // channels. The length is compared as a double, so an oversized one is refused before the cast
  // to int64_t. Stereo at 24 bits takes 6 bytes a frame, which allows 87381333 frames.
  if (!(n >= 1) || p.channels < 1 || p.channels > 2 || n > double(kExportLimit / frameSize))
    fail("出力サイズまたはチャンネル数が非対応です");
  p.frames = int64_t(n);
  return p;
}

std::vector<Loop> exportLoops(const std::vector<Loop>& loops, int64_t from, int64_t rate, int64_t n) {
  std::vector<Loop> out;
  // Multiplied first, then divided: the product is exact, so a position that falls on a half
  // frame at the new rate is seen as one and rounds up (the ratio alone can land just below).
  const auto scale = [&](int64_t x) { return int64_t(roundHalfUp(double(x) * double(rate) / double(from))); };
  for (Loop l : loops) {
    l.start = scale(l.start);
    l.end = std::min(n, scale(l.end));
    // Rounding can close a short loop: from 48000 to 24000 Hz, 101 to 102 becomes 51 to 51. A loop
    // starting at or past n also ends up here, since its end is cut to n.
    if (l.end <= l.start) continue;
    out.push_back(l);
  }
  return out;
}

ExportWavWriter::ExportWavWriter(int64_t rate, size_t channels, int64_t n, int bits)
    : channels_(channels), width_(size_t(bits / 8)), n_(n), bits_(bits) {
  if (bits != 16 && bits != 24 && bits != 32) fail("Unsupported export format");
  const size_t align = channels * width_;
  // The channel count is tested first so that align is not 0 in the divisions. The rate limit
  // keeps rate × align, the byte rate in the header, within 32 bits; the size limit does the same
  // for the chunk sizes.
  if (channels < 1 || channels > 2 || n < 1 || rate < 1 || rate > int64_t(UINT32_MAX / align) ||
      uint64_t(n) > kExportLimit / align)
    fail("出力サイズまたはチャンネル数が非対応です");
  const uint64_t dataSize = uint64_t(n) * align;
  Bytes fmt;
  auto le16 = [&](uint16_t v) { append(fmt, Bytes{uint8_t(v), uint8_t(v >> 8)}); };
  le16(bits == 32 ? 3 : 1);
  le16(uint16_t(channels));
  append(fmt, word(uint32_t(rate)));
  append(fmt, word(uint32_t(uint64_t(rate) * align)));
  le16(uint16_t(align));
  le16(uint16_t(bits));

  // Counts everything after the first 8 bytes, including the pad byte for odd data. One mono frame
  // at 24 bits gives 4 + 24 + 8 + 3 + 1 = 40, a file of 48 bytes.
  const uint64_t body = 4 + (8 + 16) + (bits == 32 ? 12 : 0) + 8 + dataSize + (dataSize & 1);
  out_.reserve(size_t(8 + body));
  append(out_, view("RIFF"));
  append(out_, word(uint32_t(body)));
  append(out_, view("WAVE"));
  append(out_, chunk("fmt ", fmt));
  if (bits == 32) append(out_, chunk("fact", word(uint32_t(n))));
  append(out_, view("data"));
  append(out_, word(uint32_t(dataSize)));
  dataAt_ = out_.size();
  // Zero bytes are silence in all three sample formats, so frames that are never stored need no
  // further handling. The pad byte is not part of the data size written above.
  out_.resize(dataAt_ + size_t(dataSize) + size_t(dataSize & 1), 0);
}

void ExportWavWriter::put(size_t channel, int64_t from, std::span<const float> samples) {
  if (spent_ || channel >= channels_ || from < 0) fail("内部エラー: 書き出しデータの組み立てに失敗しました");
  // Must come before the subtraction below, which would go negative and wrap to a huge size_t.
  if (from >= n_) return;
  const size_t have = std::min(samples.size(), size_t(n_ - from)), align = channels_ * width_;
  const double scale = std::ldexp(1.0, bits_ - 1);
  uint8_t* p = out_.data() + dataAt_ + size_t(from) * align + channel * width_;
  for (size_t i = 0; i < have; ++i, p += align) {
    uint32_t u;
    if (bits_ == 32) {
      u = floatBits(samples[i]);
    } else {
      // A float times a power of two is exact in a double, and so is adding 0.5 to it: here
      // floor(v + 0.5) is the page's round, without roundHalfUp's guard for other values.
      const double v = std::clamp(std::floor(double(samples[i]) * scale + 0.5), -scale, scale - 1);
      // At 16 bits, 1.0 scales to 32768 and is clamped to 32767. NaN passes through the clamp and
      // has to be replaced, as converting it to an integer is undefined. Going through int32_t
      // gives negative values their two's complement bytes.
      u = uint32_t(int32_t(std::isnan(v) ? 0 : v));
    }
    for (size_t k = 0; k < width_; ++k) p[k] = uint8_t(u >> (8 * k));
  }
}

Bytes ExportWavWriter::finish(const std::vector<Loop>& loops) {
  if (spent_) fail("内部エラー: 書き出しデータの組み立てに失敗しました");
  // Set before the buffer is moved out, so put can no longer write through the emptied vector.
  spent_ = true;
  Bytes out = std::move(out_);
  if (loops.empty()) return out;
  return wavSave(out, loops.front(), &loops, 0);
}

Bytes exportWav(const AudioView& audio, int64_t n, int bits, const std::vector<Loop>& loops) {
  ExportWavWriter w(audio.rate, audio.channels.size(), n, bits);
  for (size_t c = 0; c < audio.channels.size(); ++c) w.put(c, 0, audio.channels[c]);
  return w.finish(loops);
}

std::vector<std::vector<float>> wavDecode(View bytes) {
  wavParse(bytes);  // the reader's refusals first
  return decodeAll(bytes).channels;
}

Bytes encFinish(View bytes, int64_t frames, int64_t rate, const std::optional<Loop>& loop,
                std::string_view tag) {
  const Meta m = ogg(bytes);
  // Loop positions are frame numbers of the encoder's input, so they fit the output only if length
  // and rate are unchanged.
  if (m.frames != frames || m.rate != rate) fail("Ogg の出力サンプル数が一致しません");
  if (!loop) return Bytes(bytes.begin(), bytes.end());
  Loop l = *loop;
  l.tag = std::string(tag);
  l.count = 0;
  return oggSave(bytes, l);
}

}  // namespace sorvinta

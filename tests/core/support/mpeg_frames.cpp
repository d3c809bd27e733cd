/*
 * Works out MPEG frame lengths from header bits, then uses them to cut frames from a file or to
 * make an information frame. mpegFramesAt steps from frame to frame by mpegFrameLength, and
 * vbriFrame sizes its buffer with it. A zero length marks an invalid header, which both callers
 * turn into a test failure.
 */
#include "support/mpeg_frames.h"

#include <gtest/gtest.h>

namespace test {

namespace {
// Bit rates in kbit/s by [MPEG-1 ? 0 : 1][layer I, II, III][index 1..14].
constexpr int kKbps[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
}  // namespace

size_t mpegFrameLength(View b, size_t o) {
  // The offset is compared first, so the subtraction after it cannot wrap.
  if (o > b.size() || b.size() - o < 4 || b[o] != 0xFF || (b[o + 1] & 0xE0) != 0xE0) return 0;
  int version = b[o + 1] >> 3 & 3, layerBits = b[o + 1] >> 1 & 3;
  int index = b[o + 2] >> 4, rateIndex = b[o + 2] >> 2 & 3, padding = b[o + 2] >> 1 & 1;
  if (version == 1 || layerBits == 0 || index == 0 || index == 15 || rateIndex == 3) return 0;
  int layer = 4 - layerBits;
  bool mpeg1 = version == 3;
  static constexpr int kRates[] = {44100, 48000, 32000};
  int rate = kRates[rateIndex] / (mpeg1 ? 1 : version == 2 ? 2 : 4);
  int bps = kKbps[mpeg1 ? 0 : 1][layer - 1][index] * 1000;
  if (layer == 1) return size_t((12 * bps / rate + padding) * 4);
  int perByte = layer == 3 && !mpeg1 ? 72 : 144;
  // MPEG-1 Layer III at 128 kbit/s and 44100 Hz: 144 * 128000 / 44100 = 417, or 418 with padding.
  return size_t(perByte * bps / rate + padding);
}

Bytes mpegFramesAt(View b, size_t o, size_t count) {
  Bytes out;
  for (size_t k = 0; k < count; ++k) {
    size_t n = mpegFrameLength(b, o);
    if (n == 0 || n > b.size() - o) {
      ADD_FAILURE() << "no whole frame " << k << " at offset " << o;
      return out;
    }
    out.insert(out.end(), b.begin() + ptrdiff_t(o), b.begin() + ptrdiff_t(o + n));
    o += n;
  }
  return out;
}

Bytes vbriFrame(View header, uint32_t frames, uint32_t bytes) {
  Bytes f(header.begin(), header.begin() + 4);
  size_t n = mpegFrameLength(f, 0);
  EXPECT_GE(n, 4u + 32 + 26) << "the header's frame is too short for a VBRI header";
  // EXPECT_GE does not end the function, so the minimum of 62 bytes keeps the copy at offset 36
  // inside the buffer.
  f.resize(std::max<size_t>(n, 4 + 32 + 26), 0);
  // The side information stays zero: no main data, so a decoder plays it as silence.
  Bytes vbri = sorvinta::enc("VBRI");
  auto be16 = [&](uint32_t v) { sorvinta::append(vbri, Bytes{uint8_t(v >> 8), uint8_t(v)}); };
  be16(1);     // version
  be16(1105);  // encoder delay, in samples
  be16(75);    // quality
  sorvinta::append(vbri, sorvinta::B32(bytes));
  sorvinta::append(vbri, sorvinta::B32(frames));
  be16(0);  // table of contents: no entries,
  be16(1);  // scale,
  be16(2);  // bytes per entry,
  be16(1);  // frames per entry
  std::copy(vbri.begin(), vbri.end(), f.begin() + 36);
  return f;
}

}  // namespace test

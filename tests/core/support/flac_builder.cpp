/*
 * Builds FLAC files from metadata blocks and splits a file back into them. streamInfo and
 * flacComment make block bodies, FlacFile::build puts headers before them and appends the audio,
 * and flacBlocks reads the headers back to find each block and where the audio begins.
 */
#include "support/flac_builder.h"

#include <stdexcept>

namespace test {

Bytes streamInfo(uint32_t rate, uint8_t channels, uint8_t bits, uint64_t frames) {
  Bytes b(34, 0);
  b[0] = 0x10, b[2] = 0x10;  // block sizes 4096
  b[10] = uint8_t(rate >> 12);
  b[11] = uint8_t(rate >> 4);
  const uint32_t channelsLess1 = uint32_t(channels - 1), bitsLess1 = uint32_t(bits - 1);
  // Fields cross byte borders: the rate's low 4 bits, 3 bits of channels and the top bit of the
  // sample size share this byte. For 44100 Hz, stereo, 16 bits, bytes 10 to 13 are 0A C4 42 F0
  // while frames stay below 2^32.
  b[12] = uint8_t((rate & 15) << 4 | channelsLess1 << 1 | bitsLess1 >> 4);
  b[13] = uint8_t((bitsLess1 & 15) << 4 | (frames >> 32 & 15));
  for (size_t i = 0; i < 4; ++i) b[14 + i] = uint8_t(frames >> (24 - 8 * i));
  return b;
}

Bytes flacComment(const std::string& vendor, const std::vector<std::string>& comments) {
  Bytes b;
  // Comment lengths are little-endian, unlike the big-endian block sizes in build().
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  le32(uint32_t(vendor.size()));
  b.insert(b.end(), vendor.begin(), vendor.end());
  le32(uint32_t(comments.size()));
  for (const std::string& c : comments) {
    le32(uint32_t(c.size()));
    b.insert(b.end(), c.begin(), c.end());
  }
  return b;
}

Bytes FlacFile::build() const {
  Bytes out = {'f', 'L', 'a', 'C'};
  for (size_t i = 0; i < blocks.size(); ++i) {
    // With markLast off no block carries the end flag, which gives a broken file for refusal
    // tests.
    bool last = markLast && i + 1 == blocks.size();
    out.push_back(uint8_t(blocks[i].type | (last ? 0x80 : 0)));
    size_t n = blocks[i].body.size();
    out.insert(out.end(), {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    out.insert(out.end(), blocks[i].body.begin(), blocks[i].body.end());
  }
  out.insert(out.end(), audio.begin(), audio.end());
  return out;
}

FlacFile simpleFlac(uint64_t frames, const std::vector<std::string>* comments) {
  FlacFile f;
  f.add(0, streamInfo(44100, 2, 16, frames));
  // A null pointer means no comment block; an empty list still writes one holding just the vendor.
  if (comments) f.add(4, flacComment("reference libFLAC 1.3.3 20190804", *comments));
  return f;
}

std::vector<FlacBlockView> flacBlocks(const Bytes& f, size_t* audioAt) {
  std::vector<FlacBlockView> out;
  size_t off = 4;
  for (bool last = false; !last;) {
    // A chain without an end flag runs on into the bytes after it, until a flagged byte ends it or
    // too few bytes remain and it throws.
    if (f.size() - off < 4) throw std::runtime_error("short block header");
    last = f[off] & 0x80;
    size_t n = size_t(f[off + 1]) << 16 | size_t(f[off + 2]) << 8 | f[off + 3];
    if (f.size() - off - 4 < n) throw std::runtime_error("short block");
    out.push_back(
        {uint8_t(f[off] & 0x7F), last, Bytes(f.begin() + long(off + 4), f.begin() + long(off + 4 + n))});
    off += 4 + n;
  }
  if (audioAt) *audioAt = off;
  return out;
}

}  // namespace test

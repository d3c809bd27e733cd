/*
 * Assembles ID3v2 tags and MPEG audio frames as byte vectors that a test can join into a file.
 * Text goes through encodeText into a txxx body, which id3Tag wraps with a frame header and counts
 * into the tag size. The audio side is separate: mpegHeader packs the four bytes that mpegFrames
 * then repeats.
 */
#include "support/mp3_builder.h"

namespace test {

using sorvinta::append;
using sorvinta::B32;

// Seven bits per byte, high group first: 300 = 2 * 128 + 44 becomes 00 00 02 2C.
Bytes synchsafe(uint32_t n) {
  return {uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F), uint8_t(n & 0x7F)};
}

namespace {
Bytes encodeText(const std::string& s, uint8_t encoding) {
  Bytes b;
  if (encoding == 0 || encoding == 3) return sorvinta::enc(s);
  // ASCII test texts only: each byte is one UTF-16 unit.
  for (char c : s) {
    if (encoding == 1) {
      b.push_back(uint8_t(c));
      b.push_back(0);
    } else {
      b.push_back(0);
      b.push_back(uint8_t(c));
    }
  }
  return b;
}
}  // namespace

Bytes txxx(const std::string& description, const std::string& value, uint8_t encoding) {
  Bytes b = {encoding};
  bool wide = encoding == 1 || encoding == 2;
  if (encoding == 1) append(b, Bytes{0xFF, 0xFE});
  append(b, encodeText(description, encoding));
  append(b, wide ? Bytes{0, 0} : Bytes{0});
  if (encoding == 1) append(b, Bytes{0xFF, 0xFE});
  append(b, encodeText(value, encoding));
  return b;
}

Bytes id3Tag(uint8_t major, const std::vector<Id3Frame>& frames, uint8_t flags, size_t padding) {
  Bytes body;
  for (const Id3Frame& f : frames) {
    append(body, sorvinta::view(f.id));
    append(body, major == 4 ? synchsafe(uint32_t(f.body.size())) : B32(uint32_t(f.body.size())));
    body.push_back(f.flags1);
    body.push_back(f.flags2);
    append(body, f.body);
  }
  body.resize(body.size() + padding, 0);
  Bytes out = {'I', 'D', '3', major, 0, flags};
  // The size counts frames and padding but not the ten bytes of the tag header.
  append(out, synchsafe(uint32_t(body.size())));
  append(out, body);
  return out;
}

Bytes mpegHeader(int version, int layer, int bitrateIndex, int rateIndex, int mode) {
  // Version 3 with layer 1 makes the second byte 0xE0 | 0x18 | 2 | 1 = 0xFB; its low bit says that
  // no CRC follows.
  return {0xFF, uint8_t(0xE0 | version << 3 | layer << 1 | 1), uint8_t(bitrateIndex << 4 | rateIndex << 2),
          uint8_t(mode << 6)};
}

Bytes mpegFrames(const Bytes& header, size_t frames, size_t frameLength) {
  Bytes out;
  for (size_t i = 0; i < frames; ++i) {
    append(out, header);
    out.resize(out.size() + frameLength - header.size(), 0);
  }
  return out;
}

}  // namespace test

/*
 * Composes WAV chunk bodies and wraps them in a RIFF container. The body makers return bare
 * contents; Riff::build adds ids, lengths and pad bytes, and writes the outer size once all chunks
 * are laid out. simpleWav follows the usual path: format, data, optional loops, then build.
 */
#include "support/riff_builder.h"

namespace test {

using sorvinta::append;
using sorvinta::B16;
using sorvinta::word;

namespace {
Bytes le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
}  // namespace

Bytes fmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, int align) {
  // Bits round up to whole bytes, so 12-bit stereo gives 2 * 2 = 4. An align of 0 is written as
  // given.
  uint16_t blockAlign = align < 0 ? uint16_t(channels * ((bits + 7) / 8)) : uint16_t(align);
  Bytes b = le16(tag);
  append(b, le16(channels));
  append(b, word(rate));
  append(b, word(rate * blockAlign));
  append(b, le16(blockAlign));
  append(b, le16(bits));
  return b;
}

Bytes fmtExtensible(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t validBits, uint32_t subFormat) {
  Bytes b = fmtBody(65534, channels, rate, bits);
  // The extension's length: 2 bytes of valid bits, 4 of speaker mask and 16 of GUID.
  append(b, le16(22));
  append(b, le16(validBits));
  append(b, word(channels == 1 ? 4 : 3));
  append(b, word(subFormat));
  // The rest of the sub-format GUID.
  Bytes guid = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  // subFormat already supplied the GUID's first four bytes; skipping two here leaves the twelve
  // that complete it.
  b.insert(b.end(), guid.begin() + 2, guid.end());
  return b;
}

Bytes smplBody(const std::vector<SmplLoop>& loops, const Bytes& samplerData, int64_t declared,
               uint32_t manufacturer) {
  Bytes b;
  append(b, word(manufacturer));
  append(b, word(7));      // product
  append(b, word(22676));  // sample period
  append(b, word(64));     // unity note
  append(b, word(0));      // pitch fraction
  append(b, word(0));      // SMPTE format
  append(b, word(0));      // SMPTE offset
  // A declared count that differs from the records written gives a header that disagrees with its
  // body.
  append(b, word(uint32_t(declared < 0 ? loops.size() : size_t(declared))));
  append(b, word(uint32_t(samplerData.size())));
  for (const SmplLoop& l : loops) {
    for (uint32_t v : {l.cue, l.type, l.start, l.last, l.fraction, l.count}) append(b, word(v));
  }
  append(b, samplerData);
  return b;
}

Bytes Riff::build() const {
  Bytes body;
  for (const Part& c : chunks) {
    append(body, sorvinta::view(c.id));
    append(body, word(uint32_t(c.body.size())));
    append(body, c.body);
    // The pad byte is left out of the chunk's length but counted in the RIFF size: a 5-byte body
    // occupies 8 + 5 + 1 = 14 bytes.
    if (c.pad && (c.body.size() & 1)) body.push_back(0);
  }
  Bytes out = sorvinta::enc("RIFF");
  // The 4 is the form id; the signed sum lets a negative sizeDelta lower the size.
  append(out, word(uint32_t(int64_t(4 + body.size()) + sizeDelta)));
  append(out, sorvinta::view(form));
  append(out, body);
  append(out, trailing);
  return out;
}

Bytes ramp(size_t bytes) {
  Bytes b(bytes);
  for (size_t i = 0; i < bytes; ++i) b[i] = uint8_t(i * 7 + 1);
  return b;
}

Bytes simpleWav(uint32_t frames, uint16_t channels, uint16_t bits, uint32_t rate,
                const std::vector<SmplLoop>* loops) {
  Riff r;
  r.add("fmt ", fmtBody(1, channels, rate, bits));
  r.add("data", ramp(size_t(frames) * channels * (bits / 8)));
  if (loops) r.add("smpl", smplBody(*loops));
  return r.build();
}

}  // namespace test

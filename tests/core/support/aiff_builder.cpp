/*
 * Assembles AIFF files from chunk bodies and reads the loop data back out of a finished file. The
 * body functions return contents without a header; Form::build adds ids, sizes and padding, then
 * the outer FORM header. readAiffLoop walks the same layout, so the offsets it uses must match
 * what markBody and instBody write.
 */
#include "support/aiff_builder.h"

#include <cmath>

#include "support/riff_builder.h"

namespace test {

using sorvinta::append;
using sorvinta::B16;
using sorvinta::B32;
using sorvinta::be16;
using sorvinta::be32;

// Expects a positive rate. Scaling m by 2^64 sets the top mantissa bit, which this format stores
// explicitly, hence the exponent e - 1. For 44100, e is 16: the exponent field is 16398 (0x400E)
// and the mantissa starts with 0xAC44.
Bytes extended(double rate) {
  int e = 0;
  double m = std::frexp(rate, &e);  // rate = m × 2^e, 0.5 <= m < 1
  uint64_t mant = uint64_t(std::ldexp(m, 64));
  Bytes b = B16(uint16_t(e - 1 + 16383));
  append(b, B32(uint32_t(mant >> 32)));
  append(b, B32(uint32_t(mant)));
  return b;
}

Bytes commBody(uint16_t channels, uint32_t frames, uint16_t bits, const Bytes& rate,
               const std::string& codec) {
  Bytes b = B16(channels);
  append(b, B32(frames));
  append(b, B16(bits));
  append(b, rate);
  if (!codec.empty()) {
    append(b, sorvinta::view(codec));
    append(b, Bytes{0, 0});  // empty Pascal name and its pad
  }
  return b;
}

Bytes ssndBody(const Bytes& samples, uint32_t offset) {
  Bytes b = B32(offset);
  append(b, B32(0));
  // Filler that differs from silence, so a reader ignoring the offset would pick up wrong samples.
  append(b, Bytes(offset, 0xEE));
  append(b, samples);
  return b;
}

Bytes markBody(const std::vector<AiffMarker>& markers) {
  Bytes b = B16(uint16_t(markers.size()));
  for (const AiffMarker& m : markers) {
    append(b, B16(m.id));
    append(b, B32(m.pos));
    b.push_back(uint8_t(m.name.size()));
    append(b, sorvinta::view(m.name));
    // The length byte and name together take an even size: "ab" needs 1 + 2 + 1 pad = 4 bytes.
    if ((m.name.size() + 1) & 1) b.push_back(0);
  }
  return b;
}

Bytes instBody(uint16_t mode, uint16_t begin, uint16_t end, uint16_t releaseMode) {
  // These six bytes and the next 16-bit value put mode at offset 8, where readAiffLoop looks for
  // it.
  Bytes b = {60, 0, 0, 127, 1, 127};
  append(b, B16(0));
  append(b, B16(mode));
  append(b, B16(begin));
  append(b, B16(end));
  append(b, B16(releaseMode));
  append(b, B16(0));
  append(b, B16(0));
  return b;
}

Bytes Form::build() const {
  Bytes body;
  for (const Part& c : chunks) {
    append(body, sorvinta::view(c.id));
    append(body, B32(uint32_t(c.body.size())));
    append(body, c.body);
    // The pad is left out of the chunk's own size but counts in the FORM size below.
    if (c.body.size() & 1) body.push_back(0);
  }
  Bytes out = sorvinta::enc("FORM");
  // The 4 covers the form type; a nonzero sizeDelta makes the stated size wrong on purpose.
  append(out, B32(uint32_t(int64_t(4 + body.size()) + sizeDelta)));
  append(out, sorvinta::view(type));
  append(out, body);
  return out;
}

Bytes simpleAiff(uint32_t frames) {
  Form f;
  f.add("COMM", commBody(2, frames, 16, extended(44100)));
  f.add("SSND", ssndBody(ramp(size_t(frames) * 4)));
  return f.build();
}

AiffLoopView readAiffLoop(const Bytes& file) {
  AiffLoopView v;
  size_t p = 12;
  while (p + 8 <= file.size()) {
    std::string id = sorvinta::str(file, p, 4);
    uint32_t n = be32(file, p + 4);
    v.ids.push_back(id);
    size_t body = p + 8;
    if (id == "MARK") {
      uint16_t count = be16(file, body);
      size_t q = body + 2;
      for (uint16_t i = 0; i < count; ++i) {
        AiffMarker m{be16(file, q), be32(file, q + 2), sorvinta::str(file, q + 7, file[q + 6])};
        // Steps over id, position and padded name: a name of 2 or 3 bytes takes 4 with its length
        // byte.
        q += 6 + ((size_t(file[q + 6]) + 2) & ~size_t(1));
        v.markers.push_back(m);
      }
    }
    if (id == "INST") {
      v.hasInst = true;
      v.mode = be16(file, body + 8);
      v.begin = be16(file, body + 10);
      v.end = be16(file, body + 12);
    }
    p = body + n + (n & 1);
  }
  return v;
}

}  // namespace test

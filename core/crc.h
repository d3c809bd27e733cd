// Table-driven CRCs of 8, 16 or 32 bits: initial value 0, most significant bit first, no
// reflection, no final inversion. The Ogg page checksum and the FLAC frame checksums are all of
// this kind and differ only in width and polynomial.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/bytes.h"

namespace sorvinta {

template <int Width, uint32_t Poly>
class MsbCrc {
  static_assert(Width == 8 || Width == 16 || Width == 32);
  static constexpr uint32_t kMask = Width == 32 ? 0xFFFFFFFFu : (uint32_t(1) << Width) - 1;
  static constexpr int kShift = Width - 8;
  static constexpr size_t kRegisterBytes = Width / 8;

  // tables[k][i]: the register contribution of byte i followed by k zero bytes, so eight bytes
  // fold in one step (slicing-by-8) while giving exactly the byte-at-a-time result.
  static constexpr std::array<std::array<uint32_t, 256>, 8> makeTables() {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << kShift;
      for (int k = 0; k < 8; ++k) r = (r >> (Width - 1)) & 1 ? ((r << 1) ^ Poly) & kMask : (r << 1) & kMask;
      t[0][i] = r;
    }
    for (size_t k = 1; k < 8; ++k)
      for (uint32_t i = 0; i < 256; ++i) t[k][i] = ((t[k - 1][i] << 8) & kMask) ^ t[0][t[k - 1][i] >> kShift];
    return t;
  }
  static constexpr auto kTables = makeTables();

 public:
  // Continues the running value r over the bytes.
  static uint32_t update(uint32_t r, View bytes) {
    const uint8_t* p = bytes.data();
    size_t n = bytes.size();
    const auto& t = kTables;
    while (n >= 8) {
      // The register's bytes meet the first bytes of the block; the rest enter as they are.
      uint32_t a = r;
      for (size_t j = 0; j < kRegisterBytes; ++j) a ^= uint32_t(p[j]) << (kShift - 8 * j);
      uint32_t next = 0;
      for (size_t j = 0; j < 8; ++j) {
        const uint32_t byte = j < kRegisterBytes ? (a >> (kShift - 8 * j)) & 255 : p[j];
        next ^= t[7 - j][byte];
      }
      r = next;
      p += 8;
      n -= 8;
    }
    for (; n > 0; --n, ++p) r = ((r << 8) & kMask) ^ t[0][((r >> kShift) ^ *p) & 255];
    return r;
  }
};

}  // namespace sorvinta

// Byte helpers shared by every container reader and writer.
// Readers take a View (non-owning, valid as long as the caller's bytes); writers return Bytes.
// The fixed-width readers do not check bounds: callers check the remaining length first
// (`n > remaining / size`, never a product that can overflow).
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvinta {

using Bytes = std::vector<uint8_t>;
using View = std::span<const uint8_t>;

// Little-endian (RIFF, Ogg, FLAC comment fields).
inline uint16_t u16(View b, size_t o) { return uint16_t(b[o] | (b[o + 1] << 8)); }
inline uint32_t u32(View b, size_t o) {
  return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24;
}
inline void put(std::span<uint8_t> b, size_t o, uint32_t v) {
  b[o] = uint8_t(v);
  b[o + 1] = uint8_t(v >> 8);
  b[o + 2] = uint8_t(v >> 16);
  b[o + 3] = uint8_t(v >> 24);
}
inline Bytes word(uint32_t n) { return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)}; }

// Big-endian (AIFF, FLAC block headers).
inline uint16_t be16(View b, size_t o) { return uint16_t(b[o] << 8 | b[o + 1]); }
inline uint32_t be32(View b, size_t o) {
  return uint32_t(b[o]) << 24 | uint32_t(b[o + 1]) << 16 | uint32_t(b[o + 2]) << 8 | uint32_t(b[o + 3]);
}
inline Bytes B16(uint16_t n) { return {uint8_t(n >> 8), uint8_t(n)}; }
inline Bytes B32(uint32_t n) { return {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}; }
inline Bytes BE24(uint32_t n) { return {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}; }

// n bytes as characters, one byte one character (chunk ids, signatures).
inline std::string str(View b, size_t o, size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data() + o), n);
}

inline Bytes cat(std::initializer_list<View> parts) {
  size_t n = 0;
  for (View p : parts) n += p.size();
  Bytes out;
  out.reserve(n);
  for (View p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline void append(Bytes& out, View part) { out.insert(out.end(), part.begin(), part.end()); }

// Text is UTF-8 throughout the core, so `enc` is a byte copy.
inline Bytes enc(std::string_view text) { return Bytes(text.begin(), text.end()); }
// Appends one code point (below 0x110000) as UTF-8.
void appendUtf8(std::string& out, uint32_t cp);
// UTF-8 decoding as the page's TextDecoder does it: invalid sequences become U+FFFD.
std::string dec(View b);

inline View view(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

}  // namespace sorvinta

// The bit patterns of IEEE floats as stored in sample data. std::bit_cast would do, but the
// Emscripten toolchain's C++ library here does not have it yet.
#pragma once
#include <cstdint>
#include <cstring>

namespace sorvinta {

inline uint32_t floatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
inline float bitsFloat(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
inline uint64_t doubleBits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}
inline double bitsDouble(uint64_t u) {
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

}  // namespace sorvinta

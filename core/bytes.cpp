/*
 * Encodes code points as UTF-8 and turns arbitrary bytes into well-formed UTF-8. The decoder
 * gathers a lead byte and its continuation bytes into one code point, then passes it, or a
 * replacement, to the encoder. ASCII bytes skip that path and are copied directly.
 */
#include "core/bytes.h"

namespace sorvinta {

// U+3042 takes the three-byte branch and gives E3 81 82.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | (cp >> 12 & 0x3F));
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

namespace {
constexpr uint32_t kReplacement = 0xFFFD;
}  // namespace

// The WHATWG UTF-8 decoder: each maximal invalid subpart becomes one U+FFFD, and a leading
// byte-order mark is dropped, as TextDecoder("utf-8") does by default.
std::string dec(View b) {
  std::string out;
  out.reserve(b.size());
  size_t i = 0;
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) i = 3;
  uint32_t cp = 0;
  int needed = 0, seen = 0;
  // Allowed range of the next continuation byte. After E0, ED, F0 and F4 it is narrower for one
  // byte, which shuts out overlong forms, surrogates and values above U+10FFFF.
  uint8_t lower = 0x80, upper = 0xBF;
  while (i < b.size()) {
    uint8_t c = b[i];
    if (needed == 0) {
      ++i;
      if (c < 0x80) {
        out += char(c);
      } else if (c >= 0xC2 && c <= 0xDF) {
        needed = 1;
        cp = c & 0x1F;
      } else if (c >= 0xE0 && c <= 0xEF) {
        if (c == 0xE0) lower = 0xA0;
        if (c == 0xED) upper = 0x9F;
        needed = 2;
        cp = c & 0x0F;
      } else if (c >= 0xF0 && c <= 0xF4) {
        if (c == 0xF0) lower = 0x90;
        if (c == 0xF4) upper = 0x8F;
        needed = 3;
        cp = c & 0x07;
      } else {
        appendUtf8(out, kReplacement);
      }
      continue;
    }
    // E3 81 41 gives one U+FFFD and then A, since the next turn reads 41 with needed at 0.
    if (c < lower || c > upper) {
      // The byte is not consumed: it starts the next sequence.
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      appendUtf8(out, kReplacement);
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    cp = cp << 6 | (c & 0x3F);
    if (++seen == needed) {
      appendUtf8(out, cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  // Input that stops inside a sequence, such as a final E3 81, ends in one U+FFFD.
  if (needed != 0) appendUtf8(out, kReplacement);
  return out;
}

}  // namespace sorvinta

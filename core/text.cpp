#include "core/text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

namespace sorvinta {

size_t spaceAtStart(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x20) return 1;
  auto has = [&](std::string_view seq) { return s.substr(0, seq.size()) == seq; };
  if (has("\xC2\xA0")) return 2;      // NBSP
  if (has("\xE1\x9A\x80")) return 3;  // U+1680
  if (s.size() >= 3 && has("\xE2\x80") && (unsigned char)s[2] >= 0x80 && (unsigned char)s[2] <= 0x8A)
    return 3;                                                // U+2000..U+200A
  if (has("\xE2\x80\xA8") || has("\xE2\x80\xA9")) return 3;  // line and paragraph separators
  if (has("\xE2\x80\xAF") || has("\xE2\x81\x9F")) return 3;  // U+202F, U+205F
  if (has("\xE3\x80\x80") || has("\xEF\xBB\xBF")) return 3;  // U+3000, BOM
  return 0;
}

namespace {

// Length of the white space that ends s, or 0 (every such sequence is 1 to 3 bytes).
size_t spaceAtEnd(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (spaceAtStart(s.substr(s.size() - n)) == n) return n;
  return 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

double radixInteger(std::string_view digits, int radix) {
  if (digits.empty()) return std::numeric_limits<double>::quiet_NaN();
  double v = 0;
  for (char c : digits) {
    int d = digitValue(c);
    if (d >= radix) return std::numeric_limits<double>::quiet_NaN();
    v = v * radix + d;
  }
  return v;
}

double decimal(std::string_view s) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "Infinity") return negative ? -INFINITY : INFINITY;
  // Check the StrUnsignedDecimalLiteral grammar ourselves; strtod is laxer in places
  // (it reads "inf", "nan" and hexadecimal floats) and must never see those.
  size_t i = 0, digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return nan;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expStart = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == expStart) return nan;
  }
  if (i != s.size()) return nan;
  // The grammar is checked above, so strtod only converts (correctly rounded in glibc and in
  // the WebAssembly libc; the WebAssembly libc++ has no floating-point from_chars). Neither
  // sets the locale, so the decimal point is ".".
  const std::string text(s);
  // Overflow gives Infinity and underflow 0 (or the nearest subnormal), as JavaScript does.
  double v = std::strtod(text.c_str(), nullptr);
  return negative ? -v : v;
}

}  // namespace

double textNumber(std::string_view text) {
  for (size_t n; (n = spaceAtStart(text)) != 0;) text.remove_prefix(n);
  for (size_t n; (n = spaceAtEnd(text)) != 0;) text.remove_suffix(n);
  if (text.empty()) return 0;
  if (text.size() >= 2 && text[0] == '0') {
    char p = text[1];
    if (p == 'x' || p == 'X') return radixInteger(text.substr(2), 16);
    if (p == 'o' || p == 'O') return radixInteger(text.substr(2), 8);
    if (p == 'b' || p == 'B') return radixInteger(text.substr(2), 2);
  }
  return decimal(text);
}

bool isInteger(double x) { return std::isfinite(x) && std::trunc(x) == x; }

bool isSafeInteger(double x) { return isInteger(x) && std::fabs(x) < 9007199254740992.0; }

std::string upperCase(std::string_view s) {
  static constexpr std::pair<std::string_view, std::string_view> kToAscii[] = {
      {"\xC3\x9F", "SS"},     {"\xC4\xB1", "I"},      {"\xC5\xBF", "S"},       {"\xEF\xAC\x80", "FF"},
      {"\xEF\xAC\x81", "FI"}, {"\xEF\xAC\x82", "FL"}, {"\xEF\xAC\x83", "FFI"}, {"\xEF\xAC\x84", "FFL"},
      {"\xEF\xAC\x85", "ST"}, {"\xEF\xAC\x86", "ST"},
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    bool mapped = false;
    for (auto [from, to] : kToAscii) {
      if (s.substr(i, from.size()) == from) {
        out += to;
        i += from.size();
        mapped = true;
        break;
      }
    }
    if (mapped) continue;
    char c = s[i++];
    out += (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  }
  return out;
}

double roundHalfUp(double x) {
  if (!std::isfinite(x)) return x;
  // floor(x + 0.5) would round 0.49999999999999994 up; comparing the remainder is exact.
  double f = std::floor(x);
  return x - f >= 0.5 ? f + 1 : f;
}

}  // namespace sorvinta

// The loop validity rule, the tag text to number conversion and UTF-8 decoding: the small
// rules every reader and writer leans on, checked against what JavaScript gives.
#include "core/loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/bytes.h"
#include "core/text.h"

namespace {

using namespace sorvinta;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The numbers are doubles so that a case can hold NaN, fractions and values beyond 32 bits or
// beyond 2^53.
struct ValidCase {
  const char* name;
  const char* kind;
  double frames, start, end, count;
  bool expect;
};

TEST(Loop, ValidityRule) {
  // A loop needs whole numbers with 0 <= start < end <= frames, none above 2^53 - 1. The count
  // matters for WAV and MP3 and is ignored for the other kinds, even when it is NaN. A WAV end may
  // reach 2^32 because the file stores the last frame included, and 2^32 - 1 still fits in 32
  // bits. The frame totals of 5e9 and 2e16 are large enough that the end can't be refused for
  // passing the file's length.
  const ValidCase cases[] = {
      {"plain", "WAV", 1000, 0, 1000, 0, true},
      {"end at frames", "AIFF", 1000, 10, 1000, 0, true},
      {"end past frames", "AIFF", 1000, 10, 1001, 0, false},
      {"start equals end", "FLAC", 1000, 500, 500, 0, false},
      {"start before zero", "OGG", 1000, -1, 500, 0, false},
      {"fractional start", "OGG", 1000, 1.5, 500, 0, false},
      {"NaN end", "OGG", 1000, 1, kNaN, 0, false},
      {"start at 2^53", "FLAC", 2e16, 9007199254740992.0, 9007199254740994.0, 0, false},
      {"largest safe start", "FLAC", 2e16, 9007199254740990.0, 9007199254740991.0, 0, true},
      {"WAV largest count", "WAV", 1000, 0, 10, 4294967295.0, true},
      {"WAV count too large", "WAV", 1000, 0, 10, 4294967296.0, false},
      {"WAV fractional count", "WAV", 1000, 0, 10, 1.5, false},
      {"MP3 negative count", "MP3", 1000, 0, 10, -1, false},
      {"OGG count not looked at", "OGG", 1000, 0, 10, 1.5, true},
      {"AIFF count not looked at", "AIFF", 1000, 0, 10, kNaN, true},
      {"WAV end 2^32", "WAV", 5e9, 0, 4294967296.0, 0, true},
      {"WAV end past 2^32", "WAV", 5e9, 0, 4294967297.0, 0, false},
      {"FLAC end past 2^32", "FLAC", 5e9, 0, 4294967297.0, 0, true},
      {"unknown kind has no count", "", 1000, 0, 10, kInf, true},
  };
  for (const ValidCase& c : cases)
    EXPECT_EQ(validNumbers(c.kind, c.frames, c.start, c.end, c.count), c.expect) << c.name;
}

// No loop is valid even for a file of 0 frames, where the loop 0 to 1 is refused. The kind is
// compared with its letter case, so "wav" has no count.
TEST(Loop, MissingLoopIsAlwaysValid) {
  EXPECT_TRUE(valid("WAV", 0, std::nullopt));
  Loop l;
  l.start = 0;
  l.end = 1;
  EXPECT_FALSE(valid("WAV", 0, l));
  EXPECT_TRUE(isCount("WAV"));
  EXPECT_TRUE(isCount("MP3"));
  EXPECT_FALSE(isCount("AIFF"));
  EXPECT_FALSE(isCount("wav"));
}

struct NumberCase {
  const char* text;
  double expect;  // NaN: not a number
};

TEST(Text, NumberLikeJavaScript) {
  // Blank text gives 0, not NaN, so a caller that needs a value must check for blank text first.
  // The inputs "inf", "nan" and "0x1p3" are ones that C's strtod would take. Some strings are
  // split in two because a hex escape in C++ runs on through any hex digits: "\xA012" would be
  // read as one escape.
  const NumberCase cases[] = {
      {"1000", 1000},
      {"  42\t\n", 42},
      {"", 0},
      {" \r\n ", 0},
      {"12.0", 12},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"2.5e-1", 0.25},
      {".5", 0.5},
      {"5.", 5},
      {"+7", 7},
      {"-7", -7},
      {"0x1F", 31},
      {"0XfF", 255},
      {"0o17", 15},
      {"0b101", 5},
      {"007", 7},
      {"Infinity", kInf},
      {"-Infinity", -kInf},
      {"1e400", kInf},
      {"1e-400", 0},
      {"0.000e999", 0},
      {"\xC2\xA0"
       "12\xE3\x80\x80",
       12},  // NBSP and ideographic space
      {"\xEF\xBB\xBF"
       "12",
       12},  // byte-order mark
      {"\xE2\x80\xA8"
       "3\xE2\x80\x8A",
       3},  // line separator, hair space
      {"12 frames", kNaN},
      {"1,000", kNaN},
      {".", kNaN},
      {"e5", kNaN},
      {"1e", kNaN},
      {"-0x10", kNaN},
      {"0x", kNaN},
      {"0x1G", kNaN},
      {"0b2", kNaN},
      {"inf", kNaN},
      {"infinity", kNaN},
      {"nan", kNaN},
      {"0x1p3", kNaN},
      {"1 2", kNaN},
      {"\xC2\xA1"
       "1",
       kNaN},  // a non-space character
  };
  for (const NumberCase& c : cases) {
    // NaN is not equal to itself, so the cases that expect it need a test of their own.
    double v = textNumber(c.text);
    if (std::isnan(c.expect))
      EXPECT_TRUE(std::isnan(v)) << '"' << c.text << "\" gave " << v;
    else
      EXPECT_EQ(v, c.expect) << '"' << c.text << '"';
  }
}

TEST(Text, RoundHalvesUpAndSafeIntegers) {
  // Halves go towards positive infinity, so -2.5 gives -2. The value just below 0.5 catches
  // floor(x + 0.5): that sum rounds to 1.0 and would give 1 instead of 0.
  const std::pair<double, double> rounds[] = {{2.5, 3},  {-2.5, -2}, {0.49999999999999994, 0},
                                              {-0.5, 0}, {1.4, 1},   {22675.7, 22676}};
  for (auto [x, r] : rounds) EXPECT_EQ(roundHalfUp(x), r) << x;
  // 2^53 - 1 is the largest safe integer. 2^53 is refused because 2^53 + 1 rounds to the same
  // double, so the two could not be told apart.
  EXPECT_TRUE(isSafeInteger(9007199254740991.0));
  EXPECT_FALSE(isSafeInteger(9007199254740992.0));
  EXPECT_FALSE(isSafeInteger(kInf));
  EXPECT_FALSE(isInteger(kNaN));
  EXPECT_TRUE(isInteger(-3));
}

struct DecCase {
  const char* name;
  Bytes in;
  std::string expect;
};

TEST(Bytes, DecodesUtf8LikeTextDecoder) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // A sequence cut short gives one U+FFFD for all the bytes that fitted so far, so E3 81 gives
  // one. A byte that can't follow its lead starts anew: A0 is not allowed after ED, so ED A0 80
  // gives three, and F4 90 80 80 gives four. One replacement per sequence or per byte throughout
  // would fail some of these cases.
  const DecCase cases[] = {
      {"ascii", {'a', 'b'}, "ab"},
      {"two and three byte", {0xC3, 0xA9, 0xE3, 0x81, 0x82}, "\xC3\xA9\xE3\x81\x82"},
      {"four byte", {0xF0, 0x9F, 0x8E, 0xB5}, "\xF0\x9F\x8E\xB5"},
      {"leading BOM dropped", {0xEF, 0xBB, 0xBF, 'x'}, "x"},
      {"lone continuation", {0x80, 'a'}, r + "a"},
      {"overlong", {0xC0, 0xAF}, r + r},
      {"truncated three byte", {0xE3, 0x81}, r},
      {"truncated then ascii", {0xE3, 0x81, 'a'}, r + "a"},
      {"surrogate encoded", {0xED, 0xA0, 0x80}, r + r + r},
      {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, r + r + r + r},
      {"invalid byte", {0xFF}, r},
  };
  for (const DecCase& c : cases) EXPECT_EQ(dec(c.in), c.expect) << c.name;
}

}  // namespace

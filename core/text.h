// Tag values to numbers, as the page's JavaScript reads them: loop tags (LOOPSTART, LOOPLENGTH,
// LOOPEND, LOOPCOUNT) are text, and a value means what `Number(text)` makes of it, so a file
// reads the same loop in the page, the command-line tool and every test.
#pragma once
#include <string>
#include <string_view>

namespace sorvinta {

// JavaScript `Number(text)` over UTF-8 text: surrounding JavaScript white space (including
// NBSP, BOM, U+2028/2029 and the Unicode space separators) is ignored; an empty or all-blank
// text is 0; a decimal with optional sign, fraction and exponent, or "Infinity" with optional
// sign, is that number; unsigned 0x/0o/0b integers (either letter case) are accepted;
// anything else is NaN.
double textNumber(std::string_view text);

// UTF-8 text upper-cased as JavaScript's `toUpperCase` does it, for matching tag names: ASCII
// letters, and the few other letters whose upper case is pure ASCII (ß gives "SS", the dotless
// ı "I", the long ſ "S", the ligatures ﬀ ﬁ ﬂ ﬃ ﬄ ﬅ ﬆ "FF" "FI" "FL" "FFI" "FFL" "ST" "ST").
// Every other byte stays as it is, so no other text can become an ASCII name.
std::string upperCase(std::string_view text);

// Length in bytes of the JavaScript white space or line terminator (what `\s` matches) that
// begins the UTF-8 text s, or 0.
size_t spaceAtStart(std::string_view s);

// True when x is an integer (not NaN, not infinite).
bool isInteger(double x);

// True when x is an integer of magnitude below 2^53 (JavaScript's safe integers).
bool isSafeInteger(double x);

// "round": to the nearest integer, halves up (JavaScript's Math.round; -2.5 gives -2).
double roundHalfUp(double x);

}  // namespace sorvinta

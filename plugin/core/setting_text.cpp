// SPDX-License-Identifier: MIT
#include "setting_text.h"

namespace dapple {
namespace {

// Magnitudes at or beyond this lie outside every range an int32_t holds:
// reading stops growing them there, so no length of text overflows.
constexpr uint64_t kBeyondAnyRange = 1000000000000ull;
// An exponent beyond this moves any digit past kBeyondAnyRange (or below 1).
constexpr int64_t kLargestExponent = 1000000000;

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int digitOf(char c, int base) {
  int d = -1;
  if (c >= '0' && c <= '9') d = c - '0';
  else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
  return d < base ? d : -1;
}

// Whether `text` starts with the lower-case `word`, in any case.
bool startsWith(const char* text, const char* word) {
  for (; *word; ++text, ++word)
    if (*text != *word && *text != *word - 'a' + 'A') return false;
  return true;
}

uint64_t grown(uint64_t magnitude, int base, int digit) {
  const uint64_t next = magnitude * uint64_t(base) + uint64_t(digit);
  return next < kBeyondAnyRange ? next : kBeyondAnyRange;
}

// The whole part of the decimal number at `c` (digits, a fraction, an
// exponent), at most kBeyondAnyRange.
uint64_t wholePartOfDecimal(const char* c) {
  const char* integer = c;
  while (digitOf(*c, 10) >= 0) ++c;
  const int64_t integerDigits = c - integer;
  const char* fraction = c;
  int64_t fractionDigits = 0;
  if (*c == '.') {
    fraction = ++c;
    while (digitOf(*c, 10) >= 0) ++c;
    fractionDigits = c - fraction;
  }
  if (integerDigits + fractionDigits == 0) return 0;  // not a number
  // An exponent counts only with a digit after its sign: "1e" is 1.
  int64_t exponent = 0;
  if (*c == 'e' || *c == 'E') {
    const char* e = c + 1;
    const bool negative = *e == '-';
    if (*e == '+' || *e == '-') ++e;
    for (; digitOf(*e, 10) >= 0; ++e) {
      exponent = exponent * 10 + digitOf(*e, 10);
      if (exponent > kLargestExponent) exponent = kLargestExponent;
    }
    if (negative) exponent = -exponent;
  }
  // The whole part is the first integerDigits + exponent digits of the
  // digits before and after the point, with zeros after the last.
  const int64_t wholeDigits = integerDigits + exponent;
  const int64_t written = integerDigits + fractionDigits;
  uint64_t magnitude = 0;
  for (int64_t k = 0; k < wholeDigits && magnitude < kBeyondAnyRange; ++k) {
    if (k >= written && magnitude == 0) break;  // zeros times ten stay zero
    const int digit = k < integerDigits ? integer[k] - '0' : k < written ? fraction[k - integerDigits] - '0' : 0;
    magnitude = grown(magnitude, 10, digit);
  }
  return magnitude;
}

}  // namespace

bool readWholeSetting(const char* text, int32_t low, int32_t high, int32_t* value) {
  if (!text) return false;
  const char* c = text;
  while (isSpace(*c)) ++c;
  const bool negative = *c == '-';
  if (*c == '+' || *c == '-') ++c;
  uint64_t magnitude = 0;
  if (startsWith(c, "nan")) return false;
  if (startsWith(c, "inf")) {
    magnitude = kBeyondAnyRange;
  } else if (c[0] == '0' && (c[1] == 'x' || c[1] == 'X') && digitOf(c[2], 16) >= 0) {
    for (c += 2; digitOf(*c, 16) >= 0; ++c) magnitude = grown(magnitude, 16, digitOf(*c, 16));
  } else {
    magnitude = wholePartOfDecimal(c);
  }
  const int64_t number = negative ? -int64_t(magnitude) : int64_t(magnitude);
  *value = int32_t(number < low ? low : number > high ? high : number);
  return true;
}

}  // namespace dapple

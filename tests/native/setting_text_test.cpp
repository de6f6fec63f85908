// SPDX-License-Identifier: MIT
// The whole-number settings read from text: a table of texts (huge ones of
// any length and sign, fractions, exponents, spaces, junk) against the
// settings they must give, then random decimal texts against the C
// library's strtod, truncated and clamped. Built for Linux and, under
// Wine, for Windows: the same texts give the same settings on both.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "setting_text.h"

namespace {

struct TextCase {
  std::string text;
  int32_t low, high;
  int32_t want;  // with kKept: the value is left as it was (a NaN)
};

constexpr int32_t kKept = -12345;

// Tiles are 1 to 100, seeds 0 to 99999, reverse any whole number.
const TextCase kCases[] = {
    // What saved projects hold, and what MLT itself read the same way.
    {"10", 1, 100, 10},
    {"100", 1, 100, 100},
    {"16", 1, 100, 16},
    {" 5", 1, 100, 5},
    {"\t\n 8", 1, 100, 8},
    {"+7", 1, 100, 7},
    {"12.7", 1, 100, 12},
    {"12.", 1, 100, 12},
    {"010", 1, 100, 10},
    {"10px", 1, 100, 10},
    {"1,5", 1, 100, 1},
    {"1:00", 1, 100, 1},
    {"0x10", 1, 100, 16},
    {"0X1f", 1, 100, 31},
    {"7", 0, 99999, 7},
    {"99999", 0, 99999, 99999},
    // No number at all is 0, brought into range.
    {"", 1, 100, 1},
    {"abc", 1, 100, 1},
    {"-", 1, 100, 1},
    {".", 1, 100, 1},
    {"e5", 1, 100, 1},
    {"0x", 1, 100, 1},
    {"", 0, 99999, 0},
    // Beyond the range: the nearest end, however long, either sign.
    {"0", 1, 100, 1},
    {"101", 1, 100, 100},
    {"-3", 1, 100, 1},
    {"4294967306", 1, 100, 100},
    {"4294967297", 1, 100, 100},
    {"2147483648", 1, 100, 100},
    {"-2147483649", 1, 100, 1},
    {"99999999999999999999", 1, 100, 100},
    {"-99999999999999999999", 1, 100, 1},
    {std::string(5000, '9'), 1, 100, 100},
    {"-" + std::string(5000, '9'), 0, 99999, 0},
    {"100000", 0, 99999, 99999},
    {"18446744073709551626", 0, 99999, 99999},
    {"0x100000000000000000a", 1, 100, 100},
    {"-0x10", 1, 100, 1},
    // Exponents and fractions: the number's whole part.
    {"1e3", 1, 100, 100},
    {"1E2", 1, 100, 100},
    {"1.5e1", 1, 100, 15},
    {"150e-1", 1, 100, 15},
    {"12345e-3", 1, 100, 12},
    {" +12.9e1", 1, 100, 100},
    {"1e", 1, 100, 1},
    {"1e+", 1, 100, 1},
    {"2e-1", 0, 99999, 0},
    {".5", 0, 99999, 0},
    {"-0.5", 0, 99999, 0},
    {"9.99999e4", 0, 99999, 99999},
    {"1e99999999999999999999", 1, 100, 100},
    {"-1e99999999999999999999", 1, 100, 1},
    {"1e-99999999999999999999", 0, 99999, 0},
    {"0e99999999999999999999", 0, 99999, 0},
    {"0." + std::string(3000, '0') + "1e3002", 0, 99999, 10},
    {std::string(3000, '0') + "42", 1, 100, 42},
    {"123456789012345678901234567890e-25", 0, 99999, 12345},
    // The infinities are beyond either end; a NaN keeps the default.
    {"inf", 1, 100, 100},
    {"-Infinity", 1, 100, 1},
    {"INF", 0, 99999, 99999},
    {"nan", 1, 100, kKept},
    {"-NaN", 1, 100, kKept},
    {" nan(0x1)", 0, 99999, kKept},
    // Reverse: any whole number but 0 reverses.
    {"1", -1, 1, 1},
    {"-1", -1, 1, -1},
    {"4294967296", -1, 1, 1},
    {"-99999999999999999999", -1, 1, -1},
    {"0.9", -1, 1, 0},
    {"0", -1, 1, 0},
};

std::string printable(const std::string& text) {
  if (text.size() <= 40) return "'" + text + "'";
  return "'" + text.substr(0, 20) + "...' (" + std::to_string(text.size()) + " characters)";
}

TEST(SettingText, EachTextGivesTheSettingItMust) {
  for (const TextCase& c : kCases) {
    int32_t value = kKept;
    const bool read = dapple::readWholeSetting(c.text.c_str(), c.low, c.high, &value);
    EXPECT_EQ(value, c.want) << printable(c.text) << " in " << c.low << " to " << c.high;
    EXPECT_EQ(read, c.want != kKept) << printable(c.text) << ": read as a number or not";
  }
}

// No text (a property never set) keeps the default, where "" is 0.
TEST(SettingText, NoTextKeepsTheValue) {
  int32_t value = kKept;
  EXPECT_FALSE(dapple::readWholeSetting(nullptr, 1, 100, &value));
  EXPECT_EQ(value, kKept);
}

// Random decimal texts of at most 15 digits, so that strtod's double lies
// on the same side of every whole number as the text's exact value does:
// the whole part of strtod's value, clamped, is the setting.
TEST(SettingText, RandomDecimalsMatchStrtodTruncatedAndClamped) {
  std::mt19937 rng(20270102);
  auto pick = [&rng](int n) { return int(rng() % unsigned(n)); };
  const char* spaces[] = {"", "", " ", "\t", "  "};
  const char* signs[] = {"", "", "-", "+"};
  const char* tails[] = {"", "", "x", " 7", "px", ";"};
  const int32_t ranges[][2] = {{1, 100}, {0, 99999}, {-1, 1}, {-2147483647 - 1, 2147483647}};
  for (int n = 0; n < 200000; ++n) {
    std::string text = spaces[pick(5)];
    text += signs[pick(4)];
    const int integerDigits = pick(12), fractionDigits = pick(16 - integerDigits);
    for (int k = 0; k < integerDigits; ++k) text += char('0' + pick(10));
    if (fractionDigits || pick(4) == 0) text += '.';
    for (int k = 0; k < fractionDigits; ++k) text += char('0' + pick(10));
    if (integerDigits + fractionDigits == 0) text += char('0' + pick(10));
    if (pick(3) == 0) text += (pick(2) ? "e" : "E") + std::string(signs[pick(4)]) + std::to_string(pick(25));
    text += tails[pick(6)];
    const int32_t* range = ranges[pick(4)];
    const double number = std::trunc(std::strtod(text.c_str(), nullptr));
    const int32_t want = int32_t(number < range[0] ? range[0] : number > range[1] ? range[1] : number);
    int32_t got = kKept;
    ASSERT_TRUE(dapple::readWholeSetting(text.c_str(), range[0], range[1], &got)) << printable(text);
    ASSERT_EQ(got, want) << printable(text) << " in " << range[0] << " to " << range[1];
  }
}

}  // namespace

// SPDX-License-Identifier: MIT
// A whole-number setting written as text (an MLT property, say), read the
// same way on every platform and never wrapped: however long the number,
// whatever its sign, the setting is the nearest value in its range.
//
// The text is read as a decimal number, as the hosts read their numbers:
// - leading white space is skipped, then an optional sign;
// - digits with an optional fraction and exponent ("12", "12.7", "1e3",
//   ".5"), or hexadecimal digits after "0x" ("0x10" is 16);
// - "inf" or "infinity" (either sign, any case) is beyond either end;
// - anything after the number is ignored ("10px" is 10);
// - a text without a number ("", "abc", "-") is 0.
// The number is cut to its whole part, towards zero ("12.7" is 12, "-0.5"
// is 0), then brought into range ("1e3" tiles are 100, -3 is 1). A "nan"
// gives no value: the setting keeps its default.
#pragma once

#include <cstdint>

namespace dapple {

// Reads `text` into `*value`, brought into [low, high]; returns false,
// leaving `*value` as it is, for a NaN or no text at all (null: a setting
// never given).
bool readWholeSetting(const char* text, int32_t low, int32_t high, int32_t* value);

}  // namespace dapple

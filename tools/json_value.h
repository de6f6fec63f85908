// SPDX-License-Identifier: MIT
// A small JSON reader: enough for the reports ffprobe writes with -of json.
// Numbers are kept as the text they were written as, so that the caller
// decides how to read them (a frame count, a duration, a rotation).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace dapple {

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool flag = false;   // kBool
  std::string text;    // kNumber: as written; kString: the decoded UTF-8
  std::vector<JsonValue> items;                            // kArray
  std::vector<std::pair<std::string, JsonValue>> members;  // kObject, in order

  // The member `name` of an object, or null (for anything but an object too).
  const JsonValue* member(const std::string& name) const;
  // A string's text, or a number's as written; `fallback` for anything else
  // and for a missing value.
  static std::string textOf(const JsonValue* value, const std::string& fallback = std::string());
};

// Parses a whole document (white space around it allowed). On failure
// returns false and says where and why in `error`.
bool parseJson(const std::string& document, JsonValue* value, std::string* error);

}  // namespace dapple

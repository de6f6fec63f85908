// SPDX-License-Identifier: MIT
// The JSON reader: a recursive descent over RFC 8259's grammar, nesting
// bounded so that no document can exhaust the stack.
#include "json_value.h"

#include <cstdint>

namespace dapple {
namespace {

// Objects and arrays within one another, at most.
constexpr int kMaxDepth = 64;

// A cursor, at_, moves through the text, and the functions call one another as the grammar nests.
// Each parse function starts with at_ on the first character of its value and, on success, leaves
// it just past the last. On failure it returns false with why_ set; callers pass the false
// straight up, so at_ still marks the spot when document() builds the message.
class Parser {
 public:
  // Keeps a reference, not a copy: the text must outlive the parser.
  explicit Parser(const std::string& text) : s_(text) {}

  // Good for one call per parser, since at_ is not set back to the start.
  bool document(JsonValue* value, std::string* error) {
    skipSpace();
    if (!parseValue(value, 0)) return report(error);
    skipSpace();
    // One value is the whole document: "1 2" stops here with at_ at 2.
    if (at_ != s_.size()) {
      why_ = "text after the value";
      return report(error);
    }
    return true;
  }

 private:
  bool report(std::string* error) {
    if (error) *error = "JSON, at byte " + std::to_string(at_) + ": " + why_;
    return false;
  }
  bool fail(const char* why) {
    // Only the pointer is kept, so `why` must be a string literal or live as long as the parser.
    why_ = why;
    return false;
  }
  void skipSpace() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
  }
  // at_ moves only once the whole word has matched, so an error points at the word's start. What
  // follows is left to the caller: "truex" reads as true, then fails on the x.
  bool literal(const char* word) {
    size_t i = 0;
    for (; word[i]; ++i)
      if (at_ + i >= s_.size() || s_[at_ + i] != word[i]) return fail("an unknown word");
    at_ += i;
    return true;
  }

  // `depth`: the objects and arrays around the value.
  bool parseValue(JsonValue* v, int depth) {
    if (at_ >= s_.size()) return fail("the text ends where a value was due");
    const char c = s_[at_];
    // The outermost value has depth 0, so 64 nested arrays pass and the 65th is refused; a plain
    // value inside the 64th is still read.
    if ((c == '{' || c == '[') && depth == kMaxDepth) return fail("nested too deep");
    if (c == '{') return parseObject(v, depth);
    if (c == '[') return parseArray(v, depth);
    if (c == '"') {
      v->kind = JsonValue::Kind::kString;
      return parseString(&v->text);
    }
    if (c == 't' || c == 'f') {
      v->kind = JsonValue::Kind::kBool;
      v->flag = c == 't';
      return literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      v->kind = JsonValue::Kind::kNull;
      return literal("null");
    }
    // Any other character ends up here too, and parseNumber refuses it with "a value was due".
    v->kind = JsonValue::Kind::kNumber;
    return parseNumber(&v->text);
  }

  bool parseObject(JsonValue* v, int depth) {
    v->kind = JsonValue::Kind::kObject;
    ++at_;
    skipSpace();
    // The empty object is settled before the loop, because inside it a name must follow: {"a":1,}
    // fails at the brace.
    if (at_ < s_.size() && s_[at_] == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      skipSpace();
      if (at_ >= s_.size() || s_[at_] != '"') return fail("a member name was due");
      std::string name;
      if (!parseString(&name)) return false;
      skipSpace();
      if (at_ >= s_.size() || s_[at_] != ':') return fail("':' was due");
      ++at_;
      skipSpace();
      // The value is parsed in place. The pointer to it holds during the recursion, which adds
      // only to that value's own vectors. A repeated name is kept as a further member.
      v->members.emplace_back(std::move(name), JsonValue());
      if (!parseValue(&v->members.back().second, depth + 1)) return false;
      skipSpace();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < s_.size() && s_[at_] == '}') {
        ++at_;
        return true;
      }
      return fail("',' or '}' was due");
    }
  }

  bool parseArray(JsonValue* v, int depth) {
    v->kind = JsonValue::Kind::kArray;
    ++at_;
    skipSpace();
    if (at_ < s_.size() && s_[at_] == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      skipSpace();
      // As in an object, a comma must be followed by a value: [1,] fails at the bracket.
      v->items.emplace_back();
      if (!parseValue(&v->items.back(), depth + 1)) return false;
      skipSpace();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < s_.size() && s_[at_] == ']') {
        ++at_;
        return true;
      }
      return fail("',' or ']' was due");
    }
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool hex4(uint32_t* unit) {
    if (at_ + 4 > s_.size()) return fail("a \\u escape is cut short");
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hexDigit(s_[at_ + i]);
      if (d < 0) return fail("a \\u escape of no hex digits");
      u = u * 16 + uint32_t(d);
    }
    at_ += 4;
    *unit = u;
    return true;
  }
  // U+20AC, for example, takes the three-byte branch and becomes E2 82 AC.
  static void appendUtf8(std::string* out, uint32_t c) {
    if (c < 0x80) {
      *out += char(c);
    } else if (c < 0x800) {
      *out += char(0xC0 | (c >> 6));
      *out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *out += char(0xE0 | (c >> 12));
      *out += char(0x80 | ((c >> 6) & 0x3F));
      *out += char(0x80 | (c & 0x3F));
    } else {
      *out += char(0xF0 | (c >> 18));
      *out += char(0x80 | ((c >> 12) & 0x3F));
      *out += char(0x80 | ((c >> 6) & 0x3F));
      *out += char(0x80 | (c & 0x3F));
    }
  }

  bool parseString(std::string* out) {
    ++at_;  // the opening quote
    for (;;) {
      if (at_ >= s_.size()) return fail("a string is not closed");
      // Unsigned, because where char is signed the bytes of UTF-8 sequences would be negative and
      // fail the control character test below.
      const unsigned char c = static_cast<unsigned char>(s_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return fail("a control character in a string");
      if (c != '\\') {
        *out += char(c);
        continue;
      }
      if (at_ >= s_.size()) return fail("a string is not closed");
      const char e = s_[at_++];
      switch (e) {
        case '"': *out += '"'; break;
        case '\\': *out += '\\'; break;
        case '/': *out += '/'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          uint32_t unit;
          if (!hex4(&unit)) return false;
          // A surrogate pair stands for one character; a lone half becomes
          // the replacement character.
          if (unit >= 0xD800 && unit < 0xDC00 && at_ + 1 < s_.size() && s_[at_] == '\\' && s_[at_ + 1] == 'u') {
            const size_t back = at_;
            at_ += 2;
            uint32_t low;
            if (!hex4(&low)) return false;
            if (low >= 0xDC00 && low < 0xE000) {
              // Each half carries 10 bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
              unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            } else {
              at_ = back;
              unit = 0xFFFD;
            }
          } else if (unit >= 0xD800 && unit < 0xE000) {
            unit = 0xFFFD;
          }
          appendUtf8(out, unit);
          break;
        }
        default: return fail("an unknown escape in a string");
      }
    }
  }

  // Sets no reason when there are no digits; the caller does.
  bool digits() {
    const size_t from = at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    return at_ > from;
  }
  // Checks the form only and converts nothing, so no number is too large or loses precision.
  bool parseNumber(std::string* out) {
    const size_t from = at_;
    if (at_ < s_.size() && s_[at_] == '-') ++at_;
    // A leading zero stands alone: "012" reads as 0, and the caller then fails on the 1.
    if (at_ < s_.size() && s_[at_] == '0') {
      ++at_;
    } else if (!digits()) {
      return fail("a value was due");
    }
    if (at_ < s_.size() && s_[at_] == '.') {
      ++at_;
      if (!digits()) return fail("a number's fraction has no digits");
    }
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
      if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
      if (!digits()) return fail("a number's exponent has no digits");
    }
    *out = s_.substr(from, at_ - from);
    return true;
  }

  const std::string& s_;
  size_t at_ = 0;
  const char* why_ = "";
};

}  // namespace

// Searches in document order, so the first of repeated names wins. The pointer is into `members`
// and lasts only while that vector is unchanged.
const JsonValue* JsonValue::member(const std::string& name) const {
  if (kind != Kind::kObject) return nullptr;
  for (const auto& m : members)
    if (m.first == name) return &m.second;
  return nullptr;
}

// Accepts null so that member()'s result can be passed in directly. An empty string counts as
// present and does not give the fallback.
std::string JsonValue::textOf(const JsonValue* value, const std::string& fallback) {
  if (!value || (value->kind != Kind::kString && value->kind != Kind::kNumber)) return fallback;
  return value->text;
}

// The value is reset first because parsing appends to its text, items and members. After a failure
// it may hold the part read so far.
bool parseJson(const std::string& document, JsonValue* value, std::string* error) {
  *value = JsonValue();
  return Parser(document).document(value, error);
}

}  // namespace dapple

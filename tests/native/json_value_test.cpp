// SPDX-License-Identifier: MIT
// dapple-ffmpeg's JSON reader: an ffprobe report read member by member,
// every escape, and each malformed document refused with where and why.
#include <gtest/gtest.h>

#include <string>

#include "json_value.h"

namespace {

using dapple::JsonValue;
using dapple::parseJson;

// One parse fills `root`, and the checks then walk down it through `member()` for objects and
// `items` for arrays. Scalars are compared through `textOf`, so numbers and strings are checked
// the same way.
TEST(JsonValue, ReadsAnFfprobeReport) {
  const std::string report = R"({
    "programs": [ { "streams": [ { "index": 0, "r_frame_rate": "25/1" } ] } ],
    "streams": [
      { "index": 0, "codec_type": "video", "width": 720, "height": 576, "r_frame_rate": "25/1",
        "sample_aspect_ratio": "64:45", "start_time": "1.480000", "disposition": { "attached_pic": 0 },
        "side_data_list": [ { "side_data_type": "Display Matrix", "rotation": -90 } ],
        "tags": { "DURATION": "00:00:04.000000000" } },
      { "index": 1, "codec_type": "audio" }
    ],
    "format": { "format_name": "mpegts", "duration": "4.000000", "probe_score": 50, "ok": true, "none": null }
  })";
  JsonValue root;
  std::string error;
  // A failed parse ends the test here, because the lines below dereference what `member()`
  // returns.
  ASSERT_TRUE(parseJson(report, &root, &error)) << error;
  const JsonValue* streams = root.member("streams");
  ASSERT_NE(streams, nullptr);
  ASSERT_EQ(streams->items.size(), 2u);
  const JsonValue& video = streams->items[0];
  // `width` is a bare number in the report and the aspect ratio a quoted string; `textOf` gives
  // the text of either, without quotes.
  EXPECT_EQ(JsonValue::textOf(video.member("width")), "720");
  EXPECT_EQ(JsonValue::textOf(video.member("sample_aspect_ratio")), "64:45");
  EXPECT_EQ(JsonValue::textOf(video.member("side_data_list")->items[0].member("rotation")), "-90");
  EXPECT_EQ(JsonValue::textOf(video.member("tags")->member("DURATION")), "00:00:04.000000000");
  EXPECT_EQ(JsonValue::textOf(video.member("disposition")->member("attached_pic")), "0");
  EXPECT_EQ(JsonValue::textOf(streams->items[1].member("codec_type")), "audio");
  // The programs' copy of a stream is a member of its own, not a second
  // "streams" of the report.
  EXPECT_EQ(root.member("programs")->items[0].member("streams")->items.size(), 1u);
  const JsonValue* format = root.member("format");
  // `true` and `null` carry their own kinds, so a null member that is present differs from a
  // missing one, for which `member()` returns a null pointer.
  EXPECT_EQ(format->member("ok")->kind, JsonValue::Kind::kBool);
  EXPECT_TRUE(format->member("ok")->flag);
  EXPECT_EQ(format->member("none")->kind, JsonValue::Kind::kNull);
  // Missing members, and members of what is not an object.
  EXPECT_EQ(root.member("chapters"), nullptr);
  // `streams` is an array, so asking it for a name gives null even though its first element has an
  // `index`.
  EXPECT_EQ(streams->member("index"), nullptr);
  EXPECT_EQ(JsonValue::textOf(nullptr, "fallback"), "fallback");
  // A bool has no text of its own here: the fallback comes back, not "true".
  EXPECT_EQ(JsonValue::textOf(format->member("ok"), "fallback"), "fallback");
}

TEST(JsonValue, DecodesEveryEscape) {
  struct Case {
    const char* document;
    std::string text;
  };
  // Raw literals hand the backslashes to the parser untouched, while the expected column holds the
  // decoded UTF-8 bytes. The pair d83c dfac gives 0x10000 + (0x3c << 10) + 0x3ac = 0x1f3ac, four
  // bytes in UTF-8. After a lone half, the character that follows must survive, as the `x` does.
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("caf\u00e9")", "caf\xc3\xa9"},
      {R"("\u4e2d")", "\xe4\xb8\xad"},
      {R"("\ud83c\udfac")", "\xf0\x9f\x8e\xac"},  // a surrogate pair: one character
      {R"("\ud83c")", "\xef\xbf\xbd"},              // a lone half: the replacement character
      {R"("\udfac")", "\xef\xbf\xbd"},
      {R"("\ud83cx")", "\xef\xbf\xbdx"},
      {"\"caf\xc3\xa9\"", "caf\xc3\xa9"},           // UTF-8 as it stands
  };
  for (const Case& c : cases) {
    JsonValue v;
    std::string error;
    ASSERT_TRUE(parseJson(c.document, &v, &error)) << c.document << ": " << error;
    EXPECT_EQ(v.kind, JsonValue::Kind::kString) << c.document;
    EXPECT_EQ(v.text, c.text) << c.document;
  }
}

// The spelling itself is compared, so trailing zeros, the sign of "-0" and the case of the
// exponent must not pass through a floating-point conversion.
TEST(JsonValue, KeepsNumbersAsWritten) {
  const char* const numbers[] = {"0", "-0", "25", "-90", "1.480000", "1e3", "2.5E-7", "-1.0e+2"};
  for (const char* n : numbers) {
    JsonValue v;
    std::string error;
    // The space and newline around the number must be accepted yet stay out of `text`.
    ASSERT_TRUE(parseJson(std::string(" ") + n + "\n", &v, &error)) << n << ": " << error;
    EXPECT_EQ(v.kind, JsonValue::Kind::kNumber) << n;
    EXPECT_EQ(v.text, n);
  }
}

TEST(JsonValue, RefusesWhatIsNotJson) {
  struct Case {
    std::string document;
    const char* why;
  };
  // In "[01]" the number ends after the 0, so the 1 stands where a comma or bracket was due;
  // "25/1" likewise ends at the slash. The 100000 open brackets are never closed, yet the depth
  // error is expected, so the limit has to apply on the way down.
  const Case cases[] = {
      {"", "the text ends"},
      {"   ", "the text ends"},
      {"{", "a member name was due"},
      {"{\"a\" 1}", "':' was due"},
      {"{\"a\": 1,}", "a member name was due"},
      {"{\"a\": 1 \"b\": 2}", "',' or '}' was due"},
      {"[1, 2", "',' or ']' was due"},
      {"[1,]", "a value was due"},
      {"[01]", "',' or ']' was due"},
      {"\"open", "a string is not closed"},
      {"\"tab\there\"", "a control character"},
      {"\"\\x\"", "an unknown escape"},
      {"\"\\u12zz\"", "a \\u escape of no hex digits"},
      {"\"\\u12", "a \\u escape is cut short"},
      {"1.", "a number's fraction has no digits"},
      {"1e", "a number's exponent has no digits"},
      {"-", "a value was due"},
      {"tru", "an unknown word"},
      {"nul", "an unknown word"},
      {"{} {}", "text after the value"},
      {"25/1", "text after the value"},
      {std::string(65, '[') + std::string(65, ']'), "nested too deep"},
      {std::string(100000, '['), "nested too deep"},
  };
  for (const Case& c : cases) {
    JsonValue v;
    std::string error;
    // EXPECT lets the remaining cases run after a failure, and the cut to 40 characters keeps the
    // longest document out of the message.
    EXPECT_FALSE(parseJson(c.document, &v, &error)) << c.document.substr(0, 40);
    // Only the reason is searched for, so the error may carry other text around it.
    EXPECT_NE(error.find(c.why), std::string::npos)
        << c.document.substr(0, 40) << ": expected \"" << c.why << "\", got \"" << error << "\"";
  }
  // 64 levels are read.
  JsonValue v;
  std::string error;
  // Together with the 65 brackets refused above, this pins the limit from both sides.
  EXPECT_TRUE(parseJson(std::string(64, '[') + std::string(64, ']'), &v, &error)) << error;
}

}  // namespace

/*
 * Checks the text that write() makes of a Boost.JSON value in its three styles, and that
 * parseDocument() reads it back as an equal value. Most tests go through written(), which reports
 * a failed write as a test failure; the test of non-finite numbers calls write() itself because it
 * expects the error.
 */
#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <cmath>
#include <limits>

#include "common/json_number.h"
#include "common/json_parse.h"

namespace orvane::json {
namespace {

// A failed write is recorded without stopping the test and gives an empty string, so value() is
// only read on success.
std::string written(const boost::json::value& value, Style style) {
  auto text = write(value, style);
  EXPECT_TRUE(text.ok());
  return text.ok() ? text.value() : "";
}

TEST(JsonWriterTest, Styles) {
  auto value = boost::json::parse(R"({"b":[1,{"d":null,"c":true}],"a":"x","e":{},"f":[]})");
  // Wire sorts members at every depth, so the inner d, c becomes c, d too; array elements keep
  // their places.
  EXPECT_EQ(written(value, Style::wire), R"({"a":"x","b":[1,{"c":true,"d":null}],"e":{},"f":[]})");
  EXPECT_EQ(written(value, Style::stored),
            R"({"b":[1,{"d":null,"c":true}],"a":"x","e":{},"f":[]})");
  EXPECT_EQ(written(value, Style::pretty),
            "{\n"
            "  \"a\" : \"x\",\n"
            "  \"b\" : [\n"
            "    1,\n"
            "    {\n"
            "      \"c\" : true,\n"
            "      \"d\" : null\n"
            "    }\n"
            "  ],\n"
            "  \"e\" : {},\n"
            "  \"f\" : []\n"
            "}");
  EXPECT_EQ(written(boost::json::array{}, Style::pretty), "[]");
}

TEST(JsonWriterTest, KeysSortByBytes) {
  auto value = boost::json::parse(R"({"é":1,"z":2,"Z":3,"":4,"a b":5})");
  // Z (0x5A) comes before a (0x61) and z (0x7A), and é comes last because its UTF-8 starts with
  // 0xC3.
  EXPECT_EQ(written(value, Style::wire), R"({"":4,"Z":3,"a b":5,"z":2,"é":1})");
}

TEST(JsonWriterTest, Strings) {
  struct Case {
    const char* name;
    // A std::string, since one case holds a NUL byte that would cut a C string short.
    std::string text;
    std::string expected;
  } cases[] = {
      {"slash", "a/b", R"("a/b")"},
      {"quote and backslash", "\"\\", R"("\"\\")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"delete stays", "\x7f", "\"\x7f\""},
      {"utf-8 stays", "café ✓ 😀", "\"café ✓ 😀\""},
      {"line separators stay", "\u2028\u2029", "\"\u2028\u2029\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written(boost::json::value(c.text), Style::wire), c.expected) << c.name;
  }
}

// Integers print every digit, while doubles print the shortest digits that read back: 2^64 as a
// double gives 18446744073709552000. Negative zero loses its sign.
TEST(JsonWriterTest, Numbers) {
  struct Case {
    boost::json::value value;
    const char* expected;
  } cases[] = {
      {7, "7"},
      {-7, "-7"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {7.0, "7"},
      {7.5, "7.5"},
      {0.1, "0.1"},
      {787654321.123456, "787654321.123456"},
      // As JSON.stringify writes them: plain from 1e-6 up to below 1e21.
      {8e8, "800000000"},
      {800000000.5, "800000000.5"},
      {1e20, "100000000000000000000"},
      {18446744073709551616.0, "18446744073709552000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.000001, "0.000001"},
      {-0.000001234, "-0.000001234"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {5e-324, "5e-324"},
      {-0.0, "0"},
      // Kept numbers as their own text, in every style.
      {keptNumber("12345678901234567890123"), "12345678901234567890123"},
      {keptNumber("1E400"), "1E400"},
      {keptNumber("-0.10000000000000001"), "-0.10000000000000001"},
  };
  for (const auto& c : cases) {
    for (Style style : {Style::wire, Style::pretty, Style::stored}) {
      EXPECT_EQ(written(c.value, style), c.expected) << c.expected;
    }
  }
}

TEST(JsonWriterTest, NonFiniteNumbersFailTheWholeWrite) {
  // The NaN follows a valid member, so a half-written object must not count as success.
  boost::json::object o{{"a", 1}, {"b", std::nan("")}};
  auto text = write(o, Style::wire);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().text, kInvalidNumberMessage);
  EXPECT_FALSE(
      write(boost::json::array{std::numeric_limits<double>::infinity()}, Style::pretty).ok());
}

TEST(JsonWriterTest, RoundTripsThroughTheParser) {
  // The numbers in the second document fit neither a 64-bit integer nor a double exactly, so
  // converting them would change them.
  const char* documents[] = {
      R"({"id":"A","n":[1,2.5,-0.001,1e-7],"s":"\u0001/\"","o":{"x":{"y":[]}}})",
      R"({"big":[12345678901234567890123,99999999999999999999,123456789012345678901.5,1e400]})",
      R"([[[[["deep"]]]]])",
  };
  for (const char* text : documents) {
    auto parsed = parseDocument(text);
    ASSERT_TRUE(parsed) << text;
    auto again = parseDocument(written(*parsed, Style::stored));
    ASSERT_TRUE(again) << text;
    // Boost.JSON compares objects without regard to member order, so this checks content only.
    EXPECT_EQ(*again, *parsed) << text;
  }
}

TEST(JsonWriterTest, WritesTheDeepestParsableDocument) {
  // The arrays nest exactly to the limit; a limit of 2 would give [[]].
  std::string deep = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  auto parsed = parseDocument(deep);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(written(*parsed, Style::wire), deep);
}

}  // namespace
}  // namespace orvane::json

/*
 * Runs number tokens through parsing, writing and the helpers that work on a number's text, and
 * checks that the exact decimal value decides the outcome. The first test takes a token through
 * parseDocument() and write(), looks at how the parsed value is held, and compares the text that
 * comes out with the token by value. The other tests hand tokens straight to the helpers, mostly
 * from tables that pair a token with its expected result; one generates random decimals and uses
 * the standard library as its reference.
 */
#include "common/json_number.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "common/json_parse.h"
#include "common/json_read.h"
#include "common/json_writer.h"

namespace orvane::json {
namespace {

// How a parsed number is held: in one of the three native forms, or, for kept, as the text of its
// token.
enum class Held { int64, uint64, double_, kept };

// Turns the form into a word, so that a mismatch prints as "kept" against "double". The return
// after the switch is reached only by a value outside the enumerators.
const char* nameOf(Held held) {
  switch (held) {
    case Held::int64:
      return "int64";
    case Held::uint64:
      return "uint64";
    case Held::double_:
      return "double";
    case Held::kept:
      return "kept";
  }
  return "?";
}

// Kept text has to be asked about first: the last line takes whatever is neither int64 nor uint64
// for a double, so a kept number that got there would be reported as double_.
Held heldAs(const boost::json::value& value) {
  if (keptNumberText(value)) return Held::kept;
  if (value.is_int64()) return Held::int64;
  if (value.is_uint64()) return Held::uint64;
  return Held::double_;
}

// Every number comes back from parsing and writing with its value; the
// form may change only where the value stays.
TEST(JsonNumberTest, ParsingAndWritingKeepTheValue) {
  // A token, the form it must be held in, and the text write() must give. 1e20 spelled out is
  // exactly a double and stays one, while 99999999999999999999 would round to that same double and
  // is therefore kept. Likewise 0.1 comes back from a double as 0.1, but 0.10000000000000001 would
  // come back as 0.1 too, which is another value.
  struct Case {
    const char* token;
    Held held;
    const char* written;
  } cases[] = {
      {"0", Held::int64, "0"},
      {"-0", Held::int64, "0"},
      {"-0.0", Held::double_, "0"},
      {"7", Held::int64, "7"},
      {"-9223372036854775808", Held::int64, "-9223372036854775808"},
      {"18446744073709551615", Held::uint64, "18446744073709551615"},
      {"1.0", Held::double_, "1"},
      {"1E5", Held::double_, "100000"},
      {"800000000.0", Held::double_, "800000000"},
      {"0.1", Held::double_, "0.1"},
      {"745123456.25", Held::double_, "745123456.25"},
      {"1.00000000000000000000", Held::double_, "1"},
      {"1e21", Held::double_, "1e+21"},
      {"100000000000000000000", Held::double_, "100000000000000000000"},
      {"5e-324", Held::double_, "5e-324"},
      {"0e999999999", Held::double_, "0"},
      // A double cannot hold these, or would be written with another value.
      {"-9223372036854775809", Held::kept, "-9223372036854775809"},
      {"18446744073709551616", Held::kept, "18446744073709551616"},
      {"99999999999999999999", Held::kept, "99999999999999999999"},
      {"12345678901234567890123", Held::kept, "12345678901234567890123"},
      {"123456789012345678901.5", Held::kept, "123456789012345678901.5"},
      {"123456789012345678901234567890", Held::kept, "123456789012345678901234567890"},
      {"2.0000000000000001", Held::kept, "2.0000000000000001"},
      {"0.10000000000000001", Held::kept, "0.10000000000000001"},
      {"727046243.66274726", Held::kept, "727046243.66274726"},
      {"1.7976931348623158e308", Held::kept, "1.7976931348623158e308"},
      {"1e400", Held::kept, "1e400"},
      {"-1E+400", Held::kept, "-1E+400"},
      {"1e-400", Held::kept, "1e-400"},
      {"1e999999999", Held::kept, "1e999999999"},
      {"-0.5e-999999999", Held::kept, "-0.5e-999999999"},
  };
  for (const auto& c : cases) {
    // The brackets are needed because parseDocument() refuses a number at the top level.
    auto document = parseDocument(std::string("[") + c.token + "]");
    ASSERT_TRUE(document) << c.token;
    const boost::json::value& number = document->get_array()[0];
    EXPECT_EQ(kindOf(number), Kind::number) << c.token;
    EXPECT_STREQ(nameOf(heldAs(number)), nameOf(c.held)) << c.token;
    auto text = write(number, Style::wire);
    ASSERT_TRUE(text.ok()) << c.token;
    EXPECT_EQ(text.value(), c.written) << c.token;
    // Guards the table as well: a row whose expected text had another value than its token would
    // pass the line above and fail here.
    EXPECT_TRUE(sameNumber(text.value(), c.token)) << c.token;
    // parseNumber() holds the same, blanks around the token allowed.
    auto alone = parseNumber(std::string(" ") + c.token + "\n");
    ASSERT_TRUE(alone) << c.token;
    EXPECT_EQ(*alone, number) << c.token;
  }
}

TEST(JsonNumberTest, ParseNumberTakesOneNumberOnly) {
  // Blanks alone, incomplete or malformed numbers, two numbers in a row and other JSON values are
  // all refused.
  for (const char* token : {"", " ", "01", "1.", ".5", "+1", "-", "1e", "1 2", "\"1\"", "true",
                            "null", "[1]", "{}", "1x"}) {
    EXPECT_FALSE(parseNumber(token)) << token;
  }
}

TEST(JsonNumberTest, ExactReadings) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  // An integer is expected only when the exact value is whole and fits int64:
  // 922337203685477580.7e1 is INT64_MAX, but 2.0000000000000001 gives none although its nearest
  // double is 2.0. The nearest double always exists, as infinity or zero when the value is out of
  // range, even for an exponent too long for 64 bits.
  struct Case {
    const char* token;
    std::optional<std::int64_t> integer;
    double nearest;
  } cases[] = {
      {"9223372036854775807.0", INT64_MAX, 9223372036854775807.0},
      {"9223372036854775807e0", INT64_MAX, 9223372036854775807.0},
      {"922337203685477580.7e1", INT64_MAX, 9223372036854775807.0},
      {"-9223372036854775808.000", INT64_MIN, -9223372036854775808.0},
      {"9223372036854775808", std::nullopt, 9223372036854775808.0},
      {"-9223372036854775809", std::nullopt, -9223372036854775808.0},
      {"2.0000000000000001", std::nullopt, 2.0},
      {"12345678901234567890e-1", 1234567890123456789, 1234567890123456789.0},
      {"1234567890123456789.01", std::nullopt, 1234567890123456789.0},
      {"100e-2", 1, 1.0},
      {"0.0e7", 0, 0.0},
      {"1e400", std::nullopt, kInfinity},
      {"-1e400", std::nullopt, -kInfinity},
      {"1e-400", std::nullopt, 0.0},
      {"1e99999999999999999999", std::nullopt, kInfinity},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exactInteger(c.token), c.integer) << c.token;
    EXPECT_EQ(nearestDouble(c.token), c.nearest) << c.token;
  }
  // Needs signbit(), since -0.0 == 0.0 holds and the comparison in the loop would not notice a
  // lost sign.
  EXPECT_TRUE(std::signbit(nearestDouble("-1e-400")));
}

TEST(JsonNumberTest, ExactBooleanGoesByTheExactValue) {
  // Only exactly one and exactly zero are booleans, in whatever spelling: 100e-2 is true.
  // 0.99999999999999999999 and 1e-400 would round to 1.0 and 0.0 as doubles, so a reading by way
  // of double would wrongly accept them.
  struct Case {
    const char* token;
    std::optional<bool> boolean;
  } cases[] = {
      {"1", true},
      {"1.0", true},
      {"100e-2", true},
      {"10E-1", true},
      {"0", false},
      {"-0", false},
      {"0.0e7", false},
      {"-0.000", false},
      {"1.0000000000000001", std::nullopt},
      {"0.99999999999999999999", std::nullopt},
      {"1e-400", std::nullopt},
      {"2", std::nullopt},
      {"-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(exactBoolean(c.token), c.boolean) << c.token;
}

TEST(JsonNumberTest, CommonNumbersAreThoseEveryParserAccepts) {
  // A false result does not mean that the token is invalid; it may just be too long to judge from
  // the text, as with a ten-digit exponent or 1001 digits.
  struct Case {
    std::string token;
    bool common;
  } cases[] = {
      {"0", true},
      {"-0", true},
      {"745123456.78901234", true},
      {"1E+999999999", true},
      {"-2.5e-7", true},
      {"100000000000000000000000", true},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"+1", false},
      {"-", false},
      {"1e", false},
      {"1e+", false},
      {" 1", false},
      {"1 ", false},
      {"0x1", false},
      // Accepted by the parser, but not told from the text alone.
      {"1e1234567890", false},
      {std::string(1001, '1'), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isCommonNumber(c.token), c.common) << c.token;
    // Checked in this direction only: " 1" is not common, yet parseNumber() takes it because it
    // allows blanks.
    if (c.common) {
      EXPECT_TRUE(parseNumber(c.token)) << c.token;
    }
  }
}

// The quick conversion of short plain decimals and the general one agree:
// every token gets the double nearest to its value.
TEST(JsonNumberTest, NearestDoubleIsCorrectlyRounded) {
  // The fixed seed gives the same tokens on every run, so a failure can be repeated.
  std::mt19937_64 rng(3);
  for (int i = 0; i < 100000; ++i) {
    std::string token = i % 2 == 0 ? "-" : "";
    // One to twelve integer digits and up to seven fraction digits, nineteen at the most.
    const int integerDigits = 1 + static_cast<int>(rng() % 12);
    const int fractionDigits = static_cast<int>(rng() % 8);
    // The first digit is never 0, which keeps the token a valid JSON number: no leading zero can
    // arise.
    token += static_cast<char>('1' + rng() % 9);
    for (int d = 1; d < integerDigits; ++d) token += static_cast<char>('0' + rng() % 10);
    if (fractionDigits > 0) token += '.';
    for (int d = 0; d < fractionDigits; ++d) token += static_cast<char>('0' + rng() % 10);
    double expected = 0;
    // The reference result: from_chars() rounds to the nearest double and accepts the leading
    // minus.
    std::from_chars(token.data(), token.data() + token.size(), expected);
    ASSERT_EQ(nearestDouble(token), expected) << token;
  }
}

// Spelling, exponent form and the sign of zero do not count, but every digit of the value does.
// 1e400 and 1e401 would both be infinity as doubles, and 2.0000000000000001 would be 2.0, so
// comparing doubles could not tell these pairs apart.
TEST(JsonNumberTest, SameNumberComparesValues) {
  EXPECT_TRUE(sameNumber("1", "1.0"));
  EXPECT_TRUE(sameNumber("1E5", "100000"));
  EXPECT_TRUE(sameNumber("0.5", "50e-2"));
  EXPECT_TRUE(sameNumber("-0", "0.000"));
  EXPECT_TRUE(sameNumber("0.10", "0.1"));
  EXPECT_FALSE(sameNumber("1", "-1"));
  EXPECT_FALSE(sameNumber("2", "2.0000000000000001"));
  EXPECT_FALSE(sameNumber("1e400", "1e401"));
  EXPECT_FALSE(sameNumber("10", "1"));
}

}  // namespace
}  // namespace orvane::json

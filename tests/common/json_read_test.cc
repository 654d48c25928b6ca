/*
 * Checks the typed readers on values that come from the real parser, so that numbers kept as text
 * are covered along with the native ones. Each table row is parsed by v() and handed to one
 * reader, which must give the expected result or nothing. Throughout, a number counts by its exact
 * value and is never mistaken for text, however it is held.
 */
#include "common/json_read.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "common/json_parse.h"

namespace orvane::json {
namespace {

// `text` as the parser holds it (numbers keep their exact value).
boost::json::value v(const std::string& text) {
  // Wrapped in an array so that scalars can be parsed too, then taken out as its first element.
  auto document = parseDocument("[" + text + "]");
  // An ASSERT cannot be used in a function that returns a value, so a bad text is reported here
  // and the test goes on with null.
  EXPECT_TRUE(document) << text;
  return document ? document->get_array()[0] : boost::json::value();
}

TEST(JsonReadTest, Integer) {
  // Whole numbers within int64 are read in any spelling; strings, flags and null are not
  // converted. 9.3e18 is whole but lies just above INT64_MAX, about 9.22e18, so it gives nothing.
  struct Case {
    const char* json;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"7", 7},
      {"7.0", 7},
      {"-3", -3},
      {"0", 0},
      {"7.5", std::nullopt},
      {"\"7\"", std::nullopt},
      {"true", std::nullopt},  // a flag is not a count
      {"null", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},  // fits only unsigned
      {"-9223372036854775808", INT64_MIN},
      {"9.3e18", std::nullopt},
      {"1e2", 100},
      {"[1]", std::nullopt},
      // By exact value, whatever a double would round it to.
      {"9223372036854775807.0", INT64_MAX},
      {"-9223372036854775808.0", INT64_MIN},
      {"2.0000000000000001", std::nullopt},
      {"1e-400", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"1e400", std::nullopt},
      {"12345678901234567890e-1", 1234567890123456789},
  };
  for (const auto& c : cases) EXPECT_EQ(readInteger(v(c.json)), c.expected) << c.json;
}

TEST(JsonReadTest, BooleanAcceptsZeroAndOne) {
  // Besides true and false, only numbers exactly equal to one or zero are read. The string "true"
  // is not converted.
  struct Case {
    const char* json;
    std::optional<bool> expected;
  } cases[] = {
      {"true", true},
      {"false", false},
      {"1", true},
      {"0", false},
      {"1.0", true},
      {"2", std::nullopt},
      {"1.00000000000000000000", true},
      {"0.99999999999999999999", std::nullopt},
      {"1e-400", std::nullopt},
      {"\"true\"", std::nullopt},
      {"null", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(readBoolean(v(c.json)), c.expected) << c.json;
}

TEST(JsonReadTest, TextNumberAndStringArray) {
  EXPECT_EQ(readText(v("\"a/b\"")), "a/b");
  EXPECT_FALSE(readText(v("1")));
  EXPECT_FALSE(readText(v("null")));
  EXPECT_EQ(readNumber(v("-2.5")), -2.5);
  EXPECT_EQ(readNumber(v("18446744073709551615")), 18446744073709551615.0);
  EXPECT_EQ(readNumber(v("12345678901234567890123")), 12345678901234567890123.0);
  // Unlike readInteger(), readNumber() does not refuse a number out of range: it gives the nearest
  // double, here an infinity.
  EXPECT_EQ(readNumber(v("-1e400")), -std::numeric_limits<double>::infinity());
  EXPECT_FALSE(readNumber(v("false")));
  EXPECT_FALSE(readNumber(v("\"1\"")));
  // A number kept as its text is never text.
  EXPECT_FALSE(readText(v("1e400")));
  EXPECT_FALSE(readText(v("99999999999999999999")));

  const auto array = v(R"(["a",""])");  // the views point into it
  auto strings = readStringArray(array);
  ASSERT_TRUE(strings);
  EXPECT_EQ(*strings, (std::vector<std::string_view>{"a", ""}));
  // From here on the parsed array is a temporary that is gone after the statement, so only the
  // presence of a result is checked, not the views in it.
  EXPECT_TRUE(readStringArray(v("[]")));
  // One element that is not text refuses the whole array, and a number kept as its text is such an
  // element too.
  EXPECT_FALSE(readStringArray(v(R"(["a",1])")));
  EXPECT_FALSE(readStringArray(v(R"(["a",null])")));
  EXPECT_FALSE(readStringArray(v(R"("a")")));
  EXPECT_FALSE(readStringArray(v(R"(["a",1e400])")));
}

TEST(JsonReadTest, KindOf) {
  // The kind follows the JSON type and not the way the value is held: 1e400 is a number, the same
  // characters in quotes are text.
  struct Case {
    const char* json;
    Kind kind;
  } cases[] = {
      {"null", Kind::null},
      {"false", Kind::boolean},
      {"-1", Kind::number},
      {"18446744073709551615", Kind::number},
      {"0.5", Kind::number},
      {"1e400", Kind::number},
      {"2.0000000000000001", Kind::number},
      {"\"1e400\"", Kind::text},
      {"\"\"", Kind::text},
      {"[]", Kind::array},
      {"{}", Kind::object},
  };
  for (const auto& c : cases) EXPECT_EQ(kindOf(v(c.json)), c.kind) << c.json;
}

TEST(JsonReadTest, SameValue) {
  // Numbers compare by exact value at any depth, and values of different kinds are never the same.
  // The order of object members does not matter, that of array elements does. 99999999999999999999
  // and 1e20 share their nearest double but still differ.
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"1", "1.0", true},
      {"1E5", "100000", true},
      {"-0.0", "0", true},
      {"18446744073709551615", "1.8446744073709551615e19", true},
      {"1e400", "10e399", true},
      {"2", "2.0000000000000001", false},
      {"99999999999999999999", "1e20", false},
      {"1", "\"1\"", false},
      {"1e400", "\"1e400\"", false},
      {"true", "1", false},
      {R"({"a":[1,{"b":null}],"c":"x"})", R"({"c":"x","a":[1.0,{"b":null}]})", true},
      {R"({"a":1})", R"({"a":1,"b":2})", false},
      {"[1,2]", "[2,1]", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameValue(v(c.a), v(c.b)), c.same) << c.a << " / " << c.b;
    // Asked both ways round, because a comparison that only looked up the members of its first
    // argument would find {"a":1} inside {"a":1,"b":2} and call them the same.
    EXPECT_EQ(sameValue(v(c.b), v(c.a)), c.same) << c.b << " / " << c.a;
  }
}

TEST(JsonReadTest, Members) {
  // Declared with plain auto, so that the object is the test's own and outlives the temporary
  // value it comes from.
  auto o = v(R"({"t":"x","n":null,"b":true,"k":1e400})").get_object();
  EXPECT_FALSE(textMember(o, "k"));
  EXPECT_EQ(textMember(o, "t"), "x");
  // A null member gives no text, just as a missing one does.
  EXPECT_FALSE(textMember(o, "n"));
  EXPECT_FALSE(textMember(o, "missing"));
  EXPECT_EQ(booleanMember(o, "b"), true);
  EXPECT_EQ(member(o, "missing"), nullptr);
  EXPECT_TRUE(readObject(v("{}")));
  EXPECT_FALSE(readObject(v("[]")));
}

}  // namespace
}  // namespace orvane::json

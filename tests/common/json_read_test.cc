#include "common/json_read.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace orvane::json {
namespace {

boost::json::value v(const char* text) { return boost::json::parse(text); }

TEST(JsonReadTest, Integer) {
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
  };
  for (const auto& c : cases) EXPECT_EQ(readInteger(v(c.json)), c.expected) << c.json;
}

TEST(JsonReadTest, BooleanAcceptsZeroAndOne) {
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
  EXPECT_FALSE(readNumber(v("false")));

  const auto array = v(R"(["a",""])");  // the views point into it
  auto strings = readStringArray(array);
  ASSERT_TRUE(strings);
  EXPECT_EQ(*strings, (std::vector<std::string_view>{"a", ""}));
  EXPECT_TRUE(readStringArray(v("[]")));
  EXPECT_FALSE(readStringArray(v(R"(["a",1])")));
  EXPECT_FALSE(readStringArray(v(R"(["a",null])")));
  EXPECT_FALSE(readStringArray(v(R"("a")")));
}

TEST(JsonReadTest, Members) {
  auto o = v(R"({"t":"x","n":null,"b":true})").get_object();
  EXPECT_EQ(textMember(o, "t"), "x");
  EXPECT_FALSE(textMember(o, "n"));
  EXPECT_FALSE(textMember(o, "missing"));
  EXPECT_EQ(booleanMember(o, "b"), true);
  EXPECT_EQ(member(o, "missing"), nullptr);
  EXPECT_TRUE(readObject(v("{}")));
  EXPECT_FALSE(readObject(v("[]")));
}

}  // namespace
}  // namespace orvane::json

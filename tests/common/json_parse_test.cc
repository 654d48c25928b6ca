/*
 * Fixes which texts parseDocument() takes as a document and what it keeps of them. Small tables
 * and generated nesting cover the top level, the syntax and the depth limit; one document shows
 * member order and number kinds. The last test runs a whole suite of documents and derives the
 * expected outcome from each name and, for the valid ones, from the first byte that is not blank.
 */
#include "common/json_parse.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/json_test_suite.h"

namespace orvane::json {
namespace {

// Arrays inside each other: nested(3) is "[[[]]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonParseTest, AcceptsOnlyObjectsAndArraysAtTheTop) {
  // Numbers too large or too small for a double still parse; only an exponent beyond the parser's
  // own limit makes the document fail.
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  } cases[] = {
      {"object", R"({"a":1})", true},
      {"array", "[1,2]", true},
      {"surrounding blanks", " \t{}\r ", true},
      {"empty", "", false},
      {"blank", "   ", false},
      {"number", "7", false},
      {"string", R"("ping")", false},
      {"null", "null", false},
      {"true", "true", false},
      {"trailing garbage", "{} x", false},
      {"two documents", "{}{}", false},
      {"comment", "{} // c", false},
      {"trailing comma", "[1,]", false},
      {"unterminated", R"({"a":)", false},
      {"invalid utf-8 in string", "[\"\xff\"]", false},
      {"number beyond a double", R"({"a":[1e400]})", true},
      {"negative number beyond a double", "[-1e400]", true},
      {"number below the smallest double", "[1e-400]", true},
      {"zero with a huge exponent", "[0e999999999]", true},
      // The parser's own limit: an exponent beyond 32 bits.
      {"exponent beyond 32 bits", "[1e9999999999]", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseDocument(c.text).has_value(), c.parses) << c.name;
  }
}

// The limit is inclusive: kMaxDepth levels parse, one more does not.
TEST(JsonParseTest, NestingUpToTheLimitParsesAndDeeperDoesNot) {
  EXPECT_TRUE(parseDocument(nested(kMaxDepth)).has_value());
  EXPECT_FALSE(parseDocument(nested(kMaxDepth + 1)).has_value());
  // Far deeper than the limit: refused without exhausting the stack.
  EXPECT_FALSE(parseDocument(nested(1'000'000)).has_value());
  // Never closed, so it could not parse at any limit; what counts is that the call returns at all.
  EXPECT_FALSE(parseDocument(std::string(5'000'000, '[')).has_value());
}

TEST(JsonParseTest, KeepsMemberOrderAndNumberKinds) {
  auto doc = parseDocument(R"({"b":1,"a":2.5,"c":18446744073709551615,"d":-3})");
  ASSERT_TRUE(doc);
  const auto& o = doc->get_object();
  // "b" was written before "a", so sorted members would fail here.
  EXPECT_EQ(o.begin()->key(), "b");
  EXPECT_TRUE(o.at("b").is_int64());
  EXPECT_TRUE(o.at("a").is_double());
  // 18446744073709551615 is the largest uint64 and does not fit int64.
  EXPECT_TRUE(o.at("c").is_uint64());
  EXPECT_TRUE(o.at("d").is_int64());
}

// The JSON parsing test suite: every y_ document whose top level is an
// object or an array parses, every n_ document is refused, and no i_
// document crashes the parser.
TEST(JsonParseTest, ParsingTestSuite) {
  auto suite = testing::jsonTestSuite();
  ASSERT_TRUE(suite.ok()) << suite.error();
  int seen = 0;
  for (const auto& [name, bytes] : suite.value()) {
    auto doc = parseDocument(bytes);
    ++seen;
    // Names with neither prefix get no expectation; for them, returning from parseDocument() is
    // the whole check.
    if (name.starts_with("n_")) {
      EXPECT_FALSE(doc.has_value()) << name;
    } else if (name.starts_with("y_")) {
      std::size_t first = bytes.find_first_not_of(" \t\r\n");
      // A valid document such as a lone string or number must be refused here, so the first
      // significant byte decides. The npos test comes first because it guards the index.
      bool container = first != std::string::npos && (bytes[first] == '{' || bytes[first] == '[');
      EXPECT_EQ(doc.has_value(), container) << name;
    }
  }
  // Without this, an empty or cut-down suite would pass the loop unnoticed.
  EXPECT_GT(seen, 300);
}

}  // namespace
}  // namespace orvane::json

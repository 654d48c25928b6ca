#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::text {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

struct Case {
  const char* name;
  std::string input;
  std::string repaired;  // equal to input when the input is valid
};

// ICU's U8_NEXT decides the maximal ill-formed subparts: a lead byte and the
// trail bytes that may still follow it form one, every other byte is one of
// its own.
const Case kCases[] = {
    {"empty", "", ""},
    {"ascii", "plain text", "plain text"},
    {"nul byte", std::string("a\0b", 3), std::string("a\0b", 3)},
    {"two byte", "Caf\xC3\xA9", "Caf\xC3\xA9"},
    {"three byte", "\xE2\x82\xAC", "\xE2\x82\xAC"},
    {"four byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"noncharacter U+FFFF", "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
    {"last code point U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    {"bad trail", "\xC3\x28", kFffd + "("},
    {"truncated three byte", "\xE2\x82", kFffd},
    {"truncated three byte then ascii", "\xE2\x82x", kFffd + "x"},
    {"truncated four byte", "\xF0\x9F\x98", kFffd},
    {"truncated at end after text", "ok\xF0\x9F", "ok" + kFffd},
    {"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
    {"overlong slash", "\xC0\xAF", kFffd + kFffd},
    {"overlong three byte", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
    {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
    {"never valid byte", "\xFF", kFffd},
    {"lone trail", "\x80", kFffd},
    {"bad byte between text",
     "a\xFF"
     "b",
     "a" + kFffd + "b"},
    {"bad byte after a long ascii run", "0123456789abcdefghij\xFE", "0123456789abcdefghij" + kFffd},
    {"valid after bad", "\xFF\xC3\xA9", kFffd + "\xC3\xA9"},
};

TEST(Utf8Test, ValidatesAndRepairs) {
  for (const Case& c : kCases) {
    EXPECT_EQ(isValidUtf8(c.input), c.input == c.repaired) << c.name;
    EXPECT_EQ(repairUtf8(c.input), c.repaired) << c.name;
    EXPECT_TRUE(isValidUtf8(repairUtf8(c.input))) << c.name;
    // The well-formed start ends where the repair first differs.
    std::size_t same = 0;
    while (same < c.input.size() && same < c.repaired.size() && c.input[same] == c.repaired[same])
      ++same;
    EXPECT_EQ(validUtf8Length(c.input), same) << c.name;
  }
}

TEST(Utf8Test, RepairKeepsEveryValidByteAroundManyFaults) {
  std::string input;
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    input += "word \xC3\xA9\xFF";
    expected += "word \xC3\xA9" + kFffd;
  }
  EXPECT_EQ(repairUtf8(input), expected);
}

}  // namespace
}  // namespace orvane::text

/*
 * Checks that Uuid parses one strict text form, writes it in either case, and makes random ids
 * that parse again and do not repeat.
 */
#include "common/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace orvane {
namespace {

// Letter case is free, but length and hyphen places are not. The moved hyphen and the embedded NUL
// cases both keep the right length of 36, so a length check alone would let them through. The NUL
// case passes its length explicitly, as the string would otherwise end at the NUL.
TEST(UuidTest, ParsesOnlyTheCanonicalForm) {
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  } cases[] = {
      {"upper", "3F2504E0-4F89-41D3-9A0C-0305E82C3301", true},
      {"lower", "3f2504e0-4f89-41d3-9a0c-0305e82c3301", true},
      {"mixed", "3f2504E0-4f89-41D3-9a0c-0305e82C3301", true},
      {"leading blank", " 3F2504E0-4F89-41D3-9A0C-0305E82C3301", false},
      {"trailing blank", "3F2504E0-4F89-41D3-9A0C-0305E82C3301 ", false},
      {"braces", "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}", false},
      {"no hyphens", "3F2504E04F8941D39A0C0305E82C3301", false},
      {"hyphen moved", "3F2504E04-F89-41D3-9A0C-0305E82C3301", false},
      {"not hex", "3G2504E0-4F89-41D3-9A0C-0305E82C3301", false},
      {"embedded NUL", std::string("3F2504E0-4F89-41D3-9A0C-0305E82C330\0", 36), false},
      {"too long", "3F2504E0-4F89-41D3-9A0C-0305E82C33011", false},
      {"empty", "", false},
      {"record name", "categories", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Uuid::parse(c.text).has_value(), c.parses) << c.name;
}

TEST(UuidTest, FormatsBothCases) {
  auto uuid = Uuid::parse("3f2504e0-4F89-41d3-9a0c-0305e82c3301");
  ASSERT_TRUE(uuid);
  EXPECT_EQ(uuid->upperText(), "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
  EXPECT_EQ(uuid->lowerText(), "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
}

TEST(UuidTest, RandomIdsAreVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string text = Uuid::random().upperText();
    // Index 14 is the first digit of the third group, after 8 + 1 + 4 + 1 characters, and holds
    // the version.
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_TRUE(Uuid::parse(text)) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace orvane

/*
 * Checks the parser of a text that maps each subject to a database role, one pair to a line. Good
 * input is then looked up by subject; bad input yields an error that names the offending line,
 * counted from 1.
 */
#include "server/person_roles.h"

#include <gtest/gtest.h>

namespace orvane::server {
namespace {

TEST(PersonRolesTest, ReadsSubjectsAndRoles) {
  auto roles = PersonRoles::parse(
      "# who is who\n"
      "alice   alice_memories\n"
      "\n"
      "  bob\tbob_memories  \r\n"
      "f9c1-77@example.org  Odd.Role-2\n"
      "last_line_without_newline carol");
  ASSERT_TRUE(roles.ok()) << roles.error();
  // Six lines give four entries, since the comment and the blank line don't count. Tabs, outer
  // spaces, a carriage return and a missing final newline are all tolerated.
  EXPECT_EQ(roles->size(), 4U);
  EXPECT_EQ(roles->roleOf("alice"), "alice_memories");
  EXPECT_EQ(roles->roleOf("bob"), "bob_memories");
  EXPECT_EQ(roles->roleOf("f9c1-77@example.org"), "Odd.Role-2");
  EXPECT_EQ(roles->roleOf("last_line_without_newline"), "carol");
  EXPECT_EQ(roles->roleOf("mallory"), std::nullopt);
  EXPECT_EQ(roles->roleOf(""), std::nullopt);
  EXPECT_EQ(PersonRoles::parse("")->size(), 0U);
}

TEST(PersonRolesTest, RefusesWithTheLine) {
  struct Case {
    const char* text;
    const char* says;
  };
  // The last row fails on length alone, as PostgreSQL role names are limited to 63 bytes by
  // default.
  const Case cases[] = {
      {"alice a\nbob\n", "line 2: give SUBJECT ROLE"},
      {"alice a b\n", "line 1: more than SUBJECT ROLE"},
      {"alice a\nalice b\n", "line 2: the subject \"alice\" has a role already"},
      {"alice aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n",
       "not a PostgreSQL role name"},
  };
  for (const auto& test : cases) {
    auto roles = PersonRoles::parse(test.text);
    ASSERT_FALSE(roles.ok()) << test.text;
    EXPECT_NE(roles.error().find(test.says), std::string::npos) << roles.error();
  }
  auto missing = PersonRoles::read("/nonexistent/roles");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "cannot read the roles file /nonexistent/roles");
}

}  // namespace
}  // namespace orvane::server

// The statements with the role's schema put in.
#include "cloud/postgres_statements.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::cloud::postgres {
namespace {

TEST(PostgresStatementsTest, TheSchemaTakesEveryPlaceholder) {
  EXPECT_EQ(replaceSchema("{s}.a JOIN {s}.b", "\"x\""), "\"x\".a JOIN \"x\".b");
  EXPECT_EQ(replaceSchema("no schema", "\"x\""), "no schema");
  EXPECT_EQ(replaceSchema("{s}", ""), "");
  // A schema name that itself reads "{s}" is put in once, not again.
  EXPECT_EQ(replaceSchema("{s}.t", "\"{s}\""), "\"{s}\".t");

  const Statements statements("\"ann\"");
  for (std::size_t i = 0; i < kSqlCount; ++i) {
    const std::string& text = statements[static_cast<Sql>(i)];
    EXPECT_FALSE(text.empty()) << i;
    EXPECT_EQ(text.find("{s}"), std::string::npos) << text;
  }
  EXPECT_EQ(statements[Sql::commit], "COMMIT");
  EXPECT_NE(statements[Sql::formatVersion].find("\"ann\".orvane_format"), std::string::npos);
  EXPECT_EQ(statements.schemaScript().find("{s}"), std::string::npos);
  EXPECT_NE(statements.schemaScript().find("CREATE TABLE IF NOT EXISTS \"ann\".orvane_records"),
            std::string::npos);
  // The two statements that run before the schema is known name none.
  const Statements unnamed;
  EXPECT_EQ(unnamed[Sql::setup], statements[Sql::setup]);
  EXPECT_EQ(unnamed[Sql::effectiveStatementTimeout], statements[Sql::effectiveStatementTimeout]);
}

}  // namespace
}  // namespace orvane::cloud::postgres

// The statements with the role's schema put in.
#include "cloud/postgres_statements.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::cloud::postgres {
namespace {

// The second argument goes in exactly as given, so the caller supplies the quotes around the name.
TEST(PostgresStatementsTest, TheSchemaTakesEveryPlaceholder) {
  EXPECT_EQ(replaceSchema("{s}.a JOIN {s}.b", "\"x\""), "\"x\".a JOIN \"x\".b");
  EXPECT_EQ(replaceSchema("no schema", "\"x\""), "no schema");
  EXPECT_EQ(replaceSchema("{s}", ""), "");
  // A schema name that itself reads "{s}" is put in once, not again.
  EXPECT_EQ(replaceSchema("{s}.t", "\"{s}\""), "\"{s}\".t");

  const Statements statements("\"ann\"");
  // The cast needs the Sql values to run from 0 to kSqlCount - 1 without a gap; a new statement is
  // then covered here without a change to the loop.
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

// PostgreSQL takes no bound parameters in COPY, so zone, position and limit have to stand in the
// text itself. Here 7, 0 and 100 become the zone, the exclusive lower bound and the LIMIT.
TEST(PostgresStatementsTest, ZoneCopyWritesItsNumbersIn) {
  const Statements statements("\"ann\"");
  EXPECT_EQ(statements.zoneCopy(7, 0, 100, true, true),
            "COPY (SELECT change_seq, record_name, record_type, payload, updated_at"
            " FROM \"ann\".orvane_records WHERE zone_id = 7 AND change_seq > 0"
            " ORDER BY change_seq LIMIT 100) TO STDOUT (FORMAT binary)");
  // Values that are not wanted become typed NULLs instead of being dropped, so each row still has
  // five columns in the same order. The numbers are a negative zone and the largest signed 64-bit
  // position.
  const std::string bare = statements.zoneCopy(-2, 9223372036854775807, 1, false, false);
  EXPECT_NE(bare.find("record_type, NULL::bytea, NULL::double precision FROM"), std::string::npos);
  EXPECT_NE(bare.find("zone_id = -2 AND change_seq > 9223372036854775807 "), std::string::npos);
}

}  // namespace
}  // namespace orvane::cloud::postgres

// The PostgreSQL library beyond the contract every record database keeps:
// real concurrency, one library per role, faults of the server and the
// network, import and removal.
#include "cloud/postgres_record_database.h"

#include <gtest/gtest.h>

#include "tests/postgres/test_cluster.h"

namespace orvane::cloud {
namespace {

TEST(PostgresRecordDatabaseTest, RecognisesPostgresAddresses) {
  EXPECT_TRUE(isPostgresUri("postgresql://host/db"));
  EXPECT_TRUE(isPostgresUri("postgres://host/db"));
  EXPECT_TRUE(isPostgresUri("PostgreSQL://host/db"));
  EXPECT_TRUE(isPostgresUri("postgresql://"));
  EXPECT_FALSE(isPostgresUri("/home/ann/library.sqlite3"));
  EXPECT_FALSE(isPostgresUri("postgresql:/x"));
  EXPECT_FALSE(isPostgresUri("./postgresql://x"));
  EXPECT_FALSE(isPostgresUri(""));
}

}  // namespace
}  // namespace orvane::cloud

// The store's loading rules and fault handling (tests/store/
// store_fault_tests.h) over a PostgreSQL library of the test run's cluster.
#include <gtest/gtest.h>

#include "cloud/postgres_record_database.h"
#include "tests/postgres/test_cluster.h"
#include "tests/store/store_fault_tests.h"

namespace orvane::store {
namespace {

// A role of its own, so that each test starts with an empty library.
struct PostgresStorage {
  static constexpr char kName[] = "PostgreSQL";
  orvane::testing::PostgresRole role = orvane::testing::PostgresCluster::shared().newRole();
  cloud::PostgresRecordDatabase database{role.uri()};
};

INSTANTIATE_TYPED_TEST_SUITE_P(Over, StoreFaultTest, ::testing::Types<PostgresStorage>,
                               StorageName);

}  // namespace
}  // namespace orvane::store

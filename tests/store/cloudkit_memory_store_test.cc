// The store's loading rules and fault handling (store_fault_tests.h), in
// memory and over the library file.
#include "store/cloudkit_memory_store.h"

#include <gtest/gtest.h>

#include "tests/store/store_fault_tests.h"

namespace orvane::store {
namespace {

using Storages = ::testing::Types<MemoryStorage, SqliteStorage>;
INSTANTIATE_TYPED_TEST_SUITE_P(Over, StoreFaultTest, Storages, StorageName);

}  // namespace
}  // namespace orvane::store

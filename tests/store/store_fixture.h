// A store over a library that a test fills and inspects directly, behind a
// fault-injecting wrapper whose switches the test may set.
#ifndef ORVANE_TESTS_STORE_STORE_FIXTURE_H_
#define ORVANE_TESTS_STORE_STORE_FIXTURE_H_

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <optional>
#include <string>

#include "cloud/fault_injecting_record_database.h"
#include "cloud/library_zone.h"
#include "cloud/memory_record_database.h"
#include "cloud/sqlite_record_database.h"
#include "common/text_locale.h"
#include "store/cloudkit_memory_store.h"
#include "tests/support/temp_folder.h"

namespace orvane::store {

inline constexpr double kFixedNow = 787654321.25;

// Where a test library is kept: `database`, which the test writes and reads
// directly, around the store and the fault switches; `kName` names it in
// the names of typed tests (StorageName).
struct MemoryStorage {
  static constexpr char kName[] = "Memory";
  cloud::MemoryRecordDatabase database;
};

struct SqliteStorage {
  static constexpr char kName[] = "LibraryFile";
  testing::TempFolder folder;
  cloud::SqliteRecordDatabase database{folder.file("library.sqlite3")};
};

struct StorageName {
  template <class Storage>
  static std::string GetName(int) {
    return Storage::kName;
  }
};

template <class Storage>
class StoreTestOn : public ::testing::Test {
 protected:
  cloud::RecordID recordID(const std::string& name) const { return {name, store_.zoneID()}; }

  // Stores a record named `name` holding exactly `payload` bytes, replacing
  // whatever the library holds under that name.
  void putRecord(const std::string& name, std::optional<std::string> payload) {
    auto written = storage_.database.modifyRecords(
        {cloud::Record{recordID(name), cloud::kMemoryRecordType, std::move(payload), {}, {}}},
        cloud::SavePolicy::allKeys);
    ASSERT_TRUE(written.ok() && written->saveResults.at(0).ok()) << name;
  }

  // Stores a memory whose record name is its payload's "id".
  void putMemory(const std::string& payload) {
    auto id = boost::json::parse(payload).as_object().at("id").as_string();
    putRecord(std::string(id), payload);
  }

  // The record the library holds under `name`, or nothing.
  std::optional<cloud::Record> storedRecord(const std::string& name) {
    auto fetched = storage_.database.fetchRecord(recordID(name));
    if (!fetched.ok()) return std::nullopt;
    return std::move(fetched).value();
  }

  // The stored payload of a record, parsed.
  boost::json::object storedPayload(const std::string& name) {
    auto record = storedRecord(name);
    EXPECT_TRUE(record && record->payload) << name;
    if (!record || !record->payload) return {};
    return boost::json::parse(*record->payload).as_object();
  }

  template <class T>
  static std::string errorOf(const StoreResult<T>& result) {
    return result.ok() ? "<no error>" : errorText(result.error());
  }

  Storage storage_;
  cloud::FaultInjectingRecordDatabase db_{storage_.database};
  CloudKitMemoryStore store_{db_, text::TextLocale::root(), [] { return kFixedNow; }};
};

using StoreTest = StoreTestOn<MemoryStorage>;

// Memory ids for tests.
inline constexpr char kId1[] = "11111111-1111-4111-8111-111111111111";
inline constexpr char kId2[] = "22222222-2222-4222-8222-222222222222";
inline constexpr char kId3[] = "33333333-3333-4333-8333-333333333333";
inline constexpr char kIdLower[] = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
inline constexpr char kIdUpper[] = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

}  // namespace orvane::store

#endif  // ORVANE_TESTS_STORE_STORE_FIXTURE_H_

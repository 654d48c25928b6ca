// A store over an in-memory record database, with helpers to fill it.
#ifndef ORVANE_TESTS_STORE_STORE_FIXTURE_H_
#define ORVANE_TESTS_STORE_STORE_FIXTURE_H_

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <string>

#include "cloud/library_zone.h"
#include "cloud/memory_record_database.h"
#include "common/text_locale.h"
#include "store/cloudkit_memory_store.h"

namespace orvane::store {

inline constexpr double kFixedNow = 787654321.25;

class StoreTest : public ::testing::Test {
 protected:
  cloud::RecordID recordID(const std::string& name) const { return {name, store_.zoneID()}; }

  // Stores a record named `name` holding exactly `payload` bytes.
  void putRecord(const std::string& name, std::optional<std::string> payload) {
    db_.putRecord(
        cloud::Record{recordID(name), cloud::kMemoryRecordType, std::move(payload), {}, {}});
  }

  // Stores a memory whose record name is its payload's "id".
  void putMemory(const std::string& payload) {
    auto id = boost::json::parse(payload).as_object().at("id").as_string();
    putRecord(std::string(id), payload);
  }

  // The stored payload of a record, parsed.
  boost::json::object storedPayload(const std::string& name) const {
    auto record = db_.storedRecord(recordID(name));
    EXPECT_TRUE(record && record->payload) << name;
    return boost::json::parse(*record->payload).as_object();
  }

  template <class T>
  static std::string errorOf(const StoreResult<T>& result) {
    return result.ok() ? "<no error>" : errorText(result.error());
  }

  cloud::MemoryRecordDatabase db_;
  CloudKitMemoryStore store_{db_, text::TextLocale::root(), [] { return kFixedNow; }};
};

// Memory ids for tests.
inline constexpr char kId1[] = "11111111-1111-4111-8111-111111111111";
inline constexpr char kId2[] = "22222222-2222-4222-8222-222222222222";
inline constexpr char kId3[] = "33333333-3333-4333-8333-333333333333";
inline constexpr char kIdLower[] = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
inline constexpr char kIdUpper[] = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

}  // namespace orvane::store

#endif  // ORVANE_TESTS_STORE_STORE_FIXTURE_H_

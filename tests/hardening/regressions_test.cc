// Faults that fuzzing and the hardening tests found, each pinned by the
// smallest case that showed it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cloud/library_zone.h"
#include "cloud/memory_record_database.h"
#include "common/json_parse.h"
#include "common/json_read.h"
#include "common/text_locale.h"
#include "store/cloudkit_memory_store.h"

namespace orvane::hardening {
namespace {

// Boost.JSON's parser rounds some decimal numbers to a neighbour of the
// nearest double: "-1.0e+36" read as -9.9999999999999989e+35, and about one
// full-precision timestamp in eleven off by one unit in the last place.
// Written back, such a number no longer reads as what the file held. (The
// numbers a double cannot hold exactly are kept as their text now; read as
// a number, each is still the nearest double.)
TEST(NumberParsing, EveryNumberReadsAsTheNearestDouble) {
  const char* numbers[] = {
      "-1.0e+36",
      "727046243.66274726",
      "757930393.90129673",
      "758041106.18384504",
      "777060911.35010135",
      "0.1",
      "1e23",
      "5e-324",
      "2.2250738585072014e-308",
      "1.7976931348623157e308",
      "-0.0",
      "123456789012345678901234567890",
  };
  for (const char* number : numbers) {
    auto document = json::parseDocument(std::string("[") + number + "]");
    ASSERT_TRUE(document) << number;
    const auto& value = document->as_array()[0];
    EXPECT_EQ(json::readNumber(value), std::strtod(number, nullptr)) << number;
  }
}

// An update rewrites the whole payload: numbers it was not asked to change,
// hidden ones among them, must come back exactly as they were.
TEST(UpdateRewrite, NumbersTheUpdateDidNotTouchKeepTheirValues) {
  constexpr char kId[] = "0A0A0A0A-1111-4111-8111-111111111111";
  cloud::MemoryRecordDatabase db;
  db.putRecord(cloud::Record{
      {kId, cloud::libraryZoneID()},
      cloud::kMemoryRecordType,
      std::string(R"({"id":")") + kId +
          R"(","title":"Old","createdAt":727046243.66274726,"savedAt":757930393.90129673,)"
          R"("focusRectX":-1.0e+36,"focusRectY":0.1})",
      1.0,
      {}});
  store::CloudKitMemoryStore store(db, text::TextLocale::root(), [] { return 790000000.0; });
  auto updated = store.updateMemory(kId, {{"memory_id", kId}, {"title", "New"}});
  ASSERT_TRUE(updated.ok());

  auto stored = db.storedRecord({kId, cloud::libraryZoneID()});
  ASSERT_TRUE(stored && stored->payload);
  auto payload = json::parseDocument(*stored->payload);
  ASSERT_TRUE(payload);
  const auto& object = payload->as_object();
  auto number = [](const boost::json::value& value) { return json::readNumber(value); };
  EXPECT_EQ(number(object.at("createdAt")), std::strtod("727046243.66274726", nullptr));
  EXPECT_EQ(number(object.at("savedAt")), std::strtod("757930393.90129673", nullptr));
  EXPECT_EQ(number(object.at("focusRectX")), -1.0e36);
  EXPECT_EQ(number(object.at("focusRectY")), 0.1);
  EXPECT_EQ(number(updated->at("savedAt")), std::strtod("757930393.90129673", nullptr));
}

}  // namespace
}  // namespace orvane::hardening

/*
 * Checks checkRecord() against a table of small hand-made records. Two helpers build the input,
 * one for the record itself and one for the JSON text of a memory, and a single loop compares each
 * result with the four expected values of its row. The rows cover the name, the payload and how
 * the two must agree, including names that differ in letter case alone.
 */
#include "tools/record_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cloud/library_zone.h"

namespace orvane::tools {
namespace {

constexpr char kId[] = "6F1C0E52-4D4A-4B8E-9C2B-0D6A7E0B1A11";
// The same UUID as kId in lower case, for rows where the name and the payload's id differ only in
// letter case.
constexpr char kLowerId[] = "6f1c0e52-4d4a-4b8e-9c2b-0d6a7e0b1a11";

// A std::nullopt payload makes a record without payload, which is tested apart from one whose
// payload is bad text. The type stays "Memory" even for the categories and list rows.
cloud::Record record(std::string name, std::optional<std::string> payload) {
  cloud::Record r;
  r.recordID = cloud::RecordID{std::move(name), cloud::libraryZoneID()};
  r.recordType = "Memory";
  r.payload = std::move(payload);
  return r;
}

// `more` goes in just before the closing brace, so it must start with a comma, as the
// ,"isLocked":true of the locked row does.
std::string memory(std::string_view id, std::string_view more = "") {
  return R"({"id":")" + std::string(id) + R"(","title":"t")" + std::string(more) + "}";
}

TEST(RecordCheckTest, TellsWhatTheToolsSee) {
  // Shared by the rows with a bad name; those that miss a known name by letter case alone expect
  // this text plus a hint.
  const std::string kNotUuid =
      "its \"recordName\" is not a memory's UUID, \"categories\" or a name that starts with "
      "\"list-\"";
  struct Case {
    const char* name;
    cloud::Record record;
    RecordKind kind;
    std::string reason;
    // False in a single row, where a lower-case name still reads as a memory. Rows for invisible
    // records expect true, so the flag says something only together with `kind`.
    bool updatable;
    // Counts entries, not distinct names: ["A","b","A"] gives 3.
    std::size_t categoryCount;
  } cases[] = {
      {"memory", record(kId, memory(kId)), RecordKind::memory, "", true, 0},
      {"id in lower case", record(kId, memory(kLowerId)), RecordKind::memory, "", true, 0},
      {"name in lower case", record(kLowerId, memory(kId)), RecordKind::memory, "", false, 0},
      {"locked", record(kId, memory(kId, R"(,"isLocked":true)")), RecordKind::lockedMemory, "",
       true, 0},
      {"locked as 1", record(kId, memory(kId, R"(,"isLocked":1)")), RecordKind::lockedMemory, "",
       true, 0},
      {"not locked", record(kId, memory(kId, R"(,"isLocked":false)")), RecordKind::memory, "", true,
       0},
      {"name not a uuid", record("note-1", memory(kId)), RecordKind::invisible, kNotUuid, true, 0},
      {"name with braces", record(std::string("{") + kId + "}", memory(kId)), RecordKind::invisible,
       kNotUuid, true, 0},
      {"capital list prefix", record("List-1", R"({"id":"1","name":"n"})"), RecordKind::invisible,
       kNotUuid + " (letter case counts)", true, 0},
      {"capital categories", record("Categories", R"({"categories":[]})"), RecordKind::invisible,
       kNotUuid + " (letter case counts)", true, 0},
      {"no payload", record(kId, std::nullopt), RecordKind::invisible, "it has no payload", true,
       0},
      {"payload not json", record(kId, "title: t"), RecordKind::invisible,
       "its payload is not valid JSON", true, 0},
      {"payload not utf-8", record(kId, "{\"id\":\"\xff\"}"), RecordKind::invisible,
       "its payload is not valid JSON", true, 0},
      {"payload an array", record(kId, "[]"), RecordKind::invisible,
       "its payload is not a JSON object", true, 0},
      {"no id", record(kId, R"({"title":"t"})"), RecordKind::invisible,
       "its payload has no \"id\" string (a memory's \"id\" is its \"recordName\")", true, 0},
      {"numeric id", record(kId, R"({"id":7})"), RecordKind::invisible,
       "its payload has no \"id\" string (a memory's \"id\" is its \"recordName\")", true, 0},
      {"id of another memory", record(kId, memory("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9")),
       RecordKind::invisible,
       "its payload's \"id\" is not its \"recordName\" (both must be the same UUID)", true, 0},
      {"categories", record("categories", R"({"categories":["A","b","A"]})"),
       RecordKind::categories, "", true, 3},
      {"empty categories", record("categories", R"({"categories":[]})"), RecordKind::categories, "",
       true, 0},
      {"categories with a number", record("categories", R"({"categories":["A",1]})"),
       RecordKind::invisible, "its payload has no \"categories\" array of strings", true, 0},
      {"categories without payload", record("categories", std::nullopt), RecordKind::invisible,
       "it has no payload", true, 0},
      {"list", record("list-1", R"({"id":"L1","name":"Reading","x":1})"), RecordKind::list, "",
       true, 0},
      {"list without name", record("list-1", R"({"id":"L1"})"), RecordKind::invisible,
       "its payload lacks an \"id\" or a \"name\" string", true, 0},
      {"list payload not json", record("list-1", "{"), RecordKind::invisible,
       "its payload is not valid JSON", true, 0},
  };
  for (const auto& c : cases) {
    const RecordCheck check = checkRecord(c.record);
    // EXPECT and not ASSERT, so that a mismatch does not stop the later checks and rows; the
    // streamed name tells which row failed.
    EXPECT_EQ(check.kind, c.kind) << c.name;
    EXPECT_EQ(check.reason, c.reason) << c.name;
    EXPECT_EQ(check.updatable, c.updatable) << c.name;
    EXPECT_EQ(check.categoryCount, c.categoryCount) << c.name;
  }
}

}  // namespace
}  // namespace orvane::tools

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "common/uuid.h"
#include "store/new_note.h"
#include "store_fixture.h"
#include "tests/support/repeat.h"

namespace orvane::store {
namespace {

using testing::repeat;

class CreateMemoryTest : public StoreTest {};

TEST_F(CreateMemoryTest, StoresTheNewNote) {
  auto created = store_.createMemory(" \n My title \t", "  Some text\nmore  ", "  Work  ");
  ASSERT_TRUE(created.ok()) << errorOf(created);

  const std::string id(created->at("id").as_string());
  ASSERT_TRUE(Uuid::parse(id));
  EXPECT_EQ(id, Uuid::parse(id)->upperText());
  auto record = db_.storedRecord(recordID(id));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->recordType, "Memory");
  EXPECT_EQ(record->updatedAt, kFixedNow);

  auto payload = storedPayload(id);
  EXPECT_EQ(payload.size(), 44u);
  EXPECT_EQ(payload, newNotePayload(id, "My title", "Some text\nmore", "Work", kFixedNow));
  EXPECT_EQ(payload.at("summary"), "Some text\nmore");
  EXPECT_EQ(payload.at("createdAt"), kFixedNow);
  EXPECT_EQ(payload.at("deepLink"), nullptr);
  // Stored compact, in the note's own key order.
  EXPECT_TRUE(record->payload->starts_with(R"({"id":")" + id + R"(","title":"My title","summary")"))
      << *record->payload;

  EXPECT_EQ(created->size(), 34u);
  EXPECT_EQ(created->at("isLocked"), false);
  EXPECT_EQ(created->at("attachments"), nullptr);
  EXPECT_EQ(created->at("sourceApp"), "MCP");
  EXPECT_FALSE(created->contains("deepLink"));
  EXPECT_FALSE(created->contains("localImagePath"));
}

TEST_F(CreateMemoryTest, Category) {
  struct Case {
    std::string given;
    std::string stored;
  } cases[] = {
      {"", "Other"},
      {" \n\t", "Other"},
      {" New one ", "New one"},
      {repeat("c", 100), repeat("c", 80)},
      {repeat("👩‍👩‍👧", 81), repeat("👩‍👩‍👧", 80)},
      {repeat("x", 79) + " y", repeat("x", 79) + " "},  // clipped, not trimmed again
  };
  for (const auto& c : cases) {
    auto created = store_.createMemory("t", "x", c.given);
    ASSERT_TRUE(created.ok()) << c.given;
    EXPECT_EQ(created->at("category"), c.stored.c_str()) << c.given;
  }
}

TEST_F(CreateMemoryTest, Validation) {
  const std::string kRequired = "A title and note text are required.";
  const std::string kTooLong =
      "The title must be 240 characters or fewer and note text must be 100,000 characters or "
      "fewer.";
  struct Case {
    const char* name;
    std::string title;
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      {"240 with blanks", "  " + repeat("a", 240) + " ", "x", ""},
      {"241", repeat("a", 241), "x", kTooLong},
      {"240 emoji", repeat("👍🏽", 240), "x", ""},
      {"241 emoji", repeat("👍🏽", 241), "x", kTooLong},
      {"240 combining", repeat("e\u0301", 240), "x", ""},
      {"100000 text", "t", repeat("a", 100000), ""},
      {"100001 text", "t", repeat("a", 100001), kTooLong},
      {"blank title", " \n ", "x", kRequired},
      {"blank text", "t", "\t\r\n", kRequired},
      {"empty beats too long", "", repeat("a", 100001), kRequired},
  };
  for (const auto& c : cases) {
    auto created = store_.createMemory(c.title, c.text, "Other");
    if (c.error.empty()) {
      EXPECT_TRUE(created.ok()) << c.name << ": " << errorOf(created);
    } else {
      EXPECT_EQ(errorOf(created), c.error) << c.name;
    }
  }
}

TEST_F(CreateMemoryTest, ValidationComesBeforeTheAccount) {
  db_.setAccountStatus(cloud::AccountStatus::noAccount);
  EXPECT_EQ(errorOf(store_.createMemory("", "x", "Other")), "A title and note text are required.");
  EXPECT_EQ(db_.calls().total(), 0);
  EXPECT_EQ(errorOf(store_.createMemory("t", "x", "Other")),
            StoreError::iCloudUnavailable().message());
  EXPECT_EQ(db_.calls().saveRecord, 0);
}

TEST_F(CreateMemoryTest, SaveErrorsAndUnreadableResults) {
  db_.setSaveError(cloud::CloudError{cloud::ErrorCode::quotaExceeded, "The disk is full."});
  EXPECT_EQ(errorOf(store_.createMemory("t", "x", "Other")), "The disk is full.");
  db_.setSaveError(std::nullopt);
  db_.setReturnedPayload("not json");
  EXPECT_EQ(errorOf(store_.createMemory("t", "x", "Other")),
            "CloudKit returned a memory record the connector could not read.");
}

TEST_F(CreateMemoryTest, TwoCallsMakeTwoNotes) {
  auto a = store_.createMemory("t", "x", "Other");
  auto b = store_.createMemory("t", "x", "Other");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->at("id"), b->at("id"));
  auto found = store_.searchMemories("", std::nullopt, 20);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->size(), 2u);
}

}  // namespace
}  // namespace orvane::store

/*
 * Creates notes through the store and checks both sides of the result: the record and payload kept
 * in the database, and the smaller view handed back to the caller. The fixture's clock always
 * gives kFixedNow, which makes the stored text predictable apart from the generated id. Further
 * tests pin how the category is cleaned, which titles and texts are refused and with which
 * message, and that equal input is not merged.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "common/uuid.h"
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
  // The id must already be in upper-case form, because updates ask for the record by its
  // upper-case name.
  EXPECT_EQ(id, Uuid::parse(id)->upperText());
  auto record = storedRecord(id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->recordType, "Memory");
  EXPECT_EQ(record->updatedAt, kFixedNow);

  auto payload = storedPayload(id);
  // The stored note has 44 members, unset ones included as null, while the returned view checked
  // below has 34.
  EXPECT_EQ(payload.size(), 44u);
  EXPECT_EQ(payload.at("summary"), "Some text\nmore");
  EXPECT_EQ(payload.at("createdAt"), kFixedNow);
  // at() throws on a missing key, so this also proves that the member is written as null and not
  // left out.
  EXPECT_EQ(payload.at("deepLink"), nullptr);
  // Stored compact, in the note's own key order: every byte fixed.
  EXPECT_EQ(*record->payload,
            R"({"id":")" + id +
                R"(","title":"My title","summary":"Some text\nmore","detailedDescription":null,)"
                R"("itemType":"written_note","category":"Work","sourceApp":"MCP",)"
                R"("sourceDomain":null,"originalURL":null,"deepLink":null,)"
                R"("previewSymbol":"note.text","localImagePath":null,"cardImagePath":null,)"
                R"("focusRectX":null,"focusRectY":null,"focusRectW":null,"focusRectH":null,)"
                R"("originalAudioPath":null,"transcriptionText":null,)"
                R"("noteText":"Some text\nmore","sourceText":null,"extractedText":null,)"
                R"("visualDescription":null,"placeDetails":null,"tags":[],"entities":[],)"
                R"("searchKeywords":[],"actionItems":[],"importantDates":null,)"
                R"("aiConfidenceScore":null,"extractionStatus":"completed","aiRetryAfter":null,)"
                R"("isFavorite":false,"isArchived":false,"isLocked":false,"listIDs":[],)"
                R"("createdAt":787654321.25,"updatedAt":787654321.25,"savedAt":787654321.25,)"
                R"("lastOpenedAt":null,"noteMarkdown":null,"importProvenance":null,)"
                R"("attachments":null,"sharedImportID":null})");

  EXPECT_EQ(created->size(), 34u);
  EXPECT_EQ(created->at("isLocked"), false);
  EXPECT_EQ(created->at("attachments"), nullptr);
  EXPECT_EQ(created->at("sourceApp"), "MCP");
  EXPECT_FALSE(created->contains("deepLink"));
  EXPECT_FALSE(created->contains("localImagePath"));
}

TEST_F(CreateMemoryTest, Category) {
  // A blank category falls back to "Other", where a blank title or text is an error. Too long a
  // category is clipped to 80 user-perceived characters instead of refused: 81 family emoji, each
  // made of several code points, become 80. In the last case trimming changes nothing, and the
  // clip of 81 characters to 80 drops the "y" and leaves the blank at the end.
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
  // Lengths count after trimming and in user-perceived characters. 240 letters with three blanks
  // around them pass although 243 characters were given, and 240 pairs of "e" and a combining
  // accent pass although they are 480 code points. Blankness is checked before length, so an empty
  // title hides the error of a text of 100,001 characters.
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

TEST_F(CreateMemoryTest, TwoCallsMakeTwoNotes) {
  auto a = store_.createMemory("t", "x", "Other");
  auto b = store_.createMemory("t", "x", "Other");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->at("id"), b->at("id"));
  // An empty query without a category lists the whole unlocked library, so a count of 2 shows that
  // neither note replaced the other.
  auto found = store_.searchMemories("", std::nullopt, 20);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->size(), 2u);
}

}  // namespace
}  // namespace orvane::store

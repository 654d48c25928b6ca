/*
 * Follows an update from the caller's JSON to the stored bytes. selectChanges() picks and
 * validates the supported members, updateMemory() applies them to an unlocked memory and stamps
 * the time, and updatedPayloadText() turns the outcome into the text to store. The tests take the
 * first and last step alone and the whole path through the store. Much of the checking is on exact
 * text, because an update must leave the members it does not touch as they were spelt.
 */
#include "store/memory_update.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "common/json_parse.h"
#include "store_fixture.h"
#include "tests/support/repeat.h"

namespace orvane::store {
namespace {

using testing::repeat;

// Gives the message of a refused selection, or an empty string for an accepted one, to match the
// error column of the table below.
std::string selectionError(const std::string& changes) {
  auto object = boost::json::parse(changes).as_object();
  auto selected = selectChanges(object);
  return selected.ok() ? "" : selected.error().message();
}

TEST(SelectChangesTest, Messages) {
  const std::string kTags = "A memory can have at most 100 tags, each 120 characters or fewer.";
  // 100 tags with trailing commas and one more without make 101, one past the limit.
  std::string manyTags = "[" + repeat(R"("t",)", 100) + R"("t"])";
  // Order decides which message wins when several members are wrong. A wrong type is reported
  // before a blank category, and a blank category before a title of 241 characters; within one
  // check title comes before category and summary before noteText, whatever their order in the
  // JSON. Unlike in createMemory(), length counts before trimming, so a blank followed by 240
  // letters is too long.
  struct Case {
    const char* name;
    std::string changes;
    std::string error;  // empty: accepted
  } cases[] = {
      {"only the id", R"({"memory_id":"x"})", kNoSupportedFieldMessage},
      {"isLocked not changeable", R"({"isLocked":false})", kNoSupportedFieldMessage},
      {"wrong-case key", R"({"Title":"x"})", kNoSupportedFieldMessage},
      {"extra member ignored", R"({"title":"x","extra":1,"id":"y"})", ""},
      {"null title", R"({"title":null})", "The value supplied for title has the wrong type."},
      {"string flag", R"({"isFavorite":"true"})",
       "The value supplied for isFavorite has the wrong type."},
      {"null flag", R"({"isArchived":null})",
       "The value supplied for isArchived has the wrong type."},
      {"number tag", R"({"tags":["a",1]})", "The value supplied for tags has the wrong type."},
      {"number summary", R"({"summary":5})", "The value supplied for summary has the wrong type."},
      {"type before content", R"({"title":7,"category":" "})",
       "The value supplied for title has the wrong type."},
      {"blank title", R"({"title":" \n\t"})", "A memory title cannot be empty."},
      {"blank category", R"({"category":"  "})", "A category cannot be empty."},
      {"title emptiness before category", R"({"category":" ","title":""})",
       "A memory title cannot be empty."},
      {"emptiness before length", R"({"title":")" + repeat("a", 241) + R"(","category":" "})",
       "A category cannot be empty."},
      {"title 240", R"({"title":")" + repeat("a", 240) + R"("})", ""},
      {"title 241", R"({"title":")" + repeat("a", 241) + R"("})", "title is too long."},
      {"title 240 emoji", R"({"title":")" + repeat("👩‍👩‍👧", 240) + R"("})", ""},
      {"untrimmed length counts", R"({"title":" )" + repeat("a", 240) + R"("})",
       "title is too long."},
      {"category 80", R"({"category":")" + repeat("c", 80) + R"("})", ""},
      {"category 81", R"({"category":")" + repeat("c", 81) + R"("})", "category is too long."},
      {"title length before category length",
       R"({"category":")" + repeat("c", 81) + R"(","title":")" + repeat("a", 241) + R"("})",
       "title is too long."},
      {"empty summary", R"({"summary":""})", ""},
      {"summary 100001", R"({"summary":")" + repeat("s", 100001) + R"("})",
       "summary must be 100,000 characters or fewer."},
      {"noteText 100001", R"({"noteText":")" + repeat("s", 100001) + R"("})",
       "noteText must be 100,000 characters or fewer."},
      {"summary before noteText",
       R"({"noteText":")" + repeat("s", 100001) + R"(","summary":")" + repeat("s", 100001) +
           R"("})",
       "summary must be 100,000 characters or fewer."},
      {"no tags", R"({"tags":[]})", ""},
      {"100 tags", R"({"tags":[)" + repeat(R"("t",)", 99) + R"("t"]})", ""},
      {"101 tags", R"({"tags":)" + manyTags + "}", kTags},
      {"tag 120", R"({"tags":[")" + repeat("t", 120) + R"("]})", ""},
      {"tag 121", R"({"tags":["", ")" + repeat("t", 121) + R"("]})", kTags},
      {"flags", R"({"isFavorite":true,"isArchived":false})", ""},
      {"flag as 1", R"({"isFavorite":1})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(selectionError(c.changes), c.error) << c.name;
}

class UpdateMemoryTest : public StoreTest {
 protected:
  // The first memory carries a member the store does not know and a deepLink that views hide, so
  // the tests can tell what is kept in storage from what is returned. The second is locked.
  void SetUp() override {
    putMemory(
        R"({"id":")" + std::string(kId1) +
        R"(","title":"Old","custom":{"k":[1]},"deepLink":"orvane://1","updatedAt":1,"isLocked":false})");
    putMemory(R"({"id":")" + std::string(kId2) + R"(","title":"Locked","isLocked":true})");
  }

  // The changes must be the text of a JSON object; as_object() throws on another kind of value.
  StoreResult<boost::json::object> update(const std::string& id, const std::string& changes) {
    return store_.updateMemory(id, boost::json::parse(changes).as_object());
  }
};

TEST_F(UpdateMemoryTest, MergesAndStamps) {
  // " title" with a leading blank is not the title key and is dropped, as is listIDs, which is not
  // a changeable member. The new title's own blanks are kept, and so are the repeated and empty
  // tags.
  auto updated = update(kId1, R"({"memory_id":"x"," title":"ignored","title":" New ",
                                  "tags":["a","a",""],"isFavorite":true,"listIDs":["l"]})");
  ASSERT_TRUE(updated.ok()) << errorOf(updated);
  EXPECT_EQ(updated->at("title"), " New ");
  EXPECT_EQ(updated->at("updatedAt"), kFixedNow);
  EXPECT_FALSE(updated->contains("deepLink"));
  EXPECT_FALSE(updated->contains("listIDs"));

  // The result above is only a view, so what must survive the update is checked in the stored
  // payload: deepLink is absent from the view but still present here.
  auto stored = storedPayload(kId1);
  EXPECT_EQ(stored.at("title"), " New ");
  EXPECT_EQ(stored.at("tags"), boost::json::parse(R"(["a","a",""])"));
  EXPECT_EQ(stored.at("isFavorite"), true);
  EXPECT_EQ(stored.at("deepLink"), "orvane://1");
  EXPECT_EQ(stored.at("custom"), boost::json::parse(R"({"k":[1]})"));
  EXPECT_FALSE(stored.contains("memory_id"));
  EXPECT_FALSE(stored.contains(" title"));
  // The time is stamped twice, in the payload's updatedAt member and on the record itself, and
  // both must agree.
  EXPECT_EQ(storedRecord(kId1)->updatedAt, kFixedNow);

  // Asked by the upper-case record name, with the unchanged-since-fetch policy.
  EXPECT_EQ(db_.lastFetchRequest()->recordName, kId1);
  // Under this policy CloudKit refuses the save if the record changed on the server after the
  // fetch, so an edit made meanwhile on another device is not overwritten.
  EXPECT_EQ(db_.lastModifyRequest()->policy, cloud::SavePolicy::ifServerRecordUnchanged);
}

TEST_F(UpdateMemoryTest, LowerCaseIdFindsTheUpperCaseRecord) {
  std::string lower = kId1;  // digits only, so make a lettered one
  putMemory(R"({"id":")" + std::string(kIdUpper) + R"(","title":"x"})");
  auto updated = update(kIdLower, R"({"summary":""})");
  ASSERT_TRUE(updated.ok()) << errorOf(updated);
  // An empty summary is a valid change that clears the text, unlike an empty title or category.
  EXPECT_EQ(updated->at("summary"), "");
}

TEST_F(UpdateMemoryTest, NotFoundCases) {
  const std::string kNotFound = StoreError::notFound().message();
  EXPECT_EQ(errorOf(update(kId2, R"({"title":"x"})")), kNotFound);  // locked
  EXPECT_EQ(storedPayload(kId2).at("title"), "Locked");
  // Both the id and the empty changes are wrong here. Getting kNotFound instead of
  // kNoSupportedFieldMessage shows that the id is judged first.
  EXPECT_EQ(errorOf(update(" " + std::string(kId1), R"({})")), kNotFound);  // id first
  // A payload that is valid JSON but not an object cannot be a memory.
  putRecord(kId3, "[]");
  EXPECT_EQ(errorOf(update(kId3, R"({"title":"x"})")), kNotFound);
  // A record that does not exist reads exactly like a locked one.
  EXPECT_EQ(errorOf(update("99999999-9999-4999-8999-999999999999", R"({"title":"x"})")), kNotFound);
  // None of the refused updates above may have reached a save.
  EXPECT_EQ(db_.calls().modifyRecords, 0);
}

// An update edits the stored text: the bytes of every member it does not
// change stay exactly as they were, however they are spelt.
TEST_F(UpdateMemoryTest, UnchangedMembersKeepTheirBytes) {
  const std::string id = kId3;
  const struct {
    const char* name;
    std::string stored;
    std::string changes;
    std::string expected;
  } cases[] = {
      {"numbers of every size, escapes and blanks",
       "{ \"id\" : \"" + id +
           "\",\n  \"title\" : \"Old\",\t\"big\": 12345678901234567890123 ,"
           "\"n\":[99999999999999999999, 123456789012345678901.5, 1.0, 1E5, -0.0],"
           "\"s\":\"\\u00e9\\/\", \"updatedAt\" : 1.0 ,\"createdAt\":800000000.0 }",
       R"({"title":"New"})",
       "{ \"id\" : \"" + id +
           "\",\n  \"title\" : \"New\",\t\"big\": 12345678901234567890123 ,"
           "\"n\":[99999999999999999999, 123456789012345678901.5, 1.0, 1E5, -0.0],"
           "\"s\":\"\\u00e9\\/\", \"updatedAt\" : 787654321.25 ,\"createdAt\":800000000.0 }"},
      {"missing members appended in the order given, updatedAt last",
       "{\"id\":\"" + id + "\" , \"x\" : 1e400 \n}",
       R"({"isArchived":false,"tags":["a"],"summary":"s"})",
       "{\"id\":\"" + id +
           "\" , \"x\" : 1e400,\"isArchived\":false,\"tags\":[\"a\"],\"summary\":\"s\","
           "\"updatedAt\":787654321.25 \n}"},
      {"escaped and repeated keys",
       "{\"id\":\"" + id + R"(","ti\u0074le":"a","k":2.0000000000000001,"title":"b"})",
       R"({"title":"c/d"})",
       "{\"id\":\"" + id +
           R"(","ti\u0074le":"c/d","k":2.0000000000000001,"title":"c/d","updatedAt":787654321.25})"},
  };
  for (const auto& c : cases) {
    putRecord(id, c.stored);
    auto updated = update(id, c.changes);
    ASSERT_TRUE(updated.ok()) << c.name << ": " << errorOf(updated);
    // Compared as text, since parsing first would hide a changed blank, escape or number spelling.
    EXPECT_EQ(*storedRecord(id)->payload, c.expected) << c.name;
  }
}

// When the edited text would not read back as the payload the update
// means, the payload is written anew: values stay exact either way.
TEST(UpdatedPayloadTextTest, WritesAnewWhatCannotBeEdited) {
  auto changes = boost::json::parse(R"({"title":"New"})").as_object();
  auto selection = selectChanges(changes);
  ASSERT_TRUE(selection.ok());
  const SelectedChanges& selected = selection.value();
  boost::json::object merged = json::parseDocument(R"({"big":1e400,"title":"Old"})")->as_object();
  mergeChanges(selected, merged);
  // The same 5.5 is passed below. If the two differed, the edited text would not read back as
  // merged and the edit would be given up.
  merged["updatedAt"] = 5.5;

  auto edited = updatedPayloadText(R"({"big" : 1e400, "title":"Old"})", selected, 5.5, merged);
  ASSERT_TRUE(edited.ok());
  // The uneven blanks around "big" show that the text was edited; a payload written anew, as
  // below, has none.
  EXPECT_EQ(edited.value(), R"({"big" : 1e400, "title":"New","updatedAt":5.5})");
  // A stored text that is not what `merged` was decoded from, or no JSON.
  for (const char* stored : {R"({"big":1,"title":"Old"})", "{", "[]"}) {
    // Editing the first text would leave big at 1 where merged has 1e400, "{" does not parse, and
    // "[]" has no members to edit. In all three cases the result is merged written out, not an
    // error.
    auto written = updatedPayloadText(stored, selected, 5.5, merged);
    ASSERT_TRUE(written.ok()) << stored;
    EXPECT_EQ(written.value(), R"({"big":1e400,"title":"New","updatedAt":5.5})") << stored;
  }
}

}  // namespace
}  // namespace orvane::store

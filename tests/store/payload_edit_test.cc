/*
 * Checks editMembers, which changes members of a JSON object in its text instead of decoding and
 * rewriting it. The results are compared byte by byte, so a blank, a number's spelling or an
 * escape that changes outside the edited values fails a case. A member that exists is replaced
 * where it stands, and one that is missing is appended after the last member. Text that is no
 * well-formed object must give an empty result.
 */
#include "store/payload_edit.h"

#include <gtest/gtest.h>

namespace orvane::store {
namespace {

TEST(EditMembersTest, EditsOnlyTheChangedMembers) {
  // An edit's value is JSON text that goes in as it is, so a string brings its own quotes: "New"
  // with quotes here, but 5.5 or [] without.
  const std::vector<MemberEdit> title{{"title", R"("New")"}};
  const struct {
    const char* name;
    std::string payload;
    std::vector<MemberEdit> edits;
    std::string expected;
  } cases[] = {
      {"replaced in place, blanks kept", "{ \"title\" : \"Old\" ,\n\t\"n\" : 1.0 }", title,
       "{ \"title\" : \"New\" ,\n\t\"n\" : 1.0 }"},
      {"numbers keep their spelling",
       R"({"a":12345678901234567890123,"title":"Old","b":1E5,"c":-0.0,"d":1e400})", title,
       R"({"a":12345678901234567890123,"title":"New","b":1E5,"c":-0.0,"d":1e400})"},
      {"appended after the last member, before the blanks", "{\"a\":[1, 2] \n}", title,
       "{\"a\":[1, 2],\"title\":\"New\" \n}"},
      {"appended to an empty object", "{ }", title, "{ \"title\":\"New\"}"},
      {"appended in the order given",
       R"({"a":1})",
       {{"title", R"("t")"}, {"summary", R"("s")"}, {"updatedAt", "5.5"}},
       R"({"a":1,"title":"t","summary":"s","updatedAt":5.5})"},
      {"some replaced, some appended",
       R"({"updatedAt":1,"title":"Old"})",
       {{"tags", R"(["x"])"}, {"title", R"("t")"}, {"updatedAt", "2"}},
       R"({"updatedAt":2,"title":"t","tags":["x"]})"},
      {"escaped key is the key it spells", R"({"ti\u0074le":"Old"})", title,
       R"({"ti\u0074le":"New"})"},
      {"every occurrence of a repeated key", R"({"title":"a","x":{"title":"inner"},"title":"b"})",
       title, R"({"title":"New","x":{"title":"inner"},"title":"New"})"},
      {"nested keys are not members", R"({"x":{"title":"inner"},"y":["title"]})", title,
       R"({"x":{"title":"inner"},"y":["title"],"title":"New"})"},
      {"key-like text inside a string", R"({"note":"\"title\":\"x\"}","title":"Old"})", title,
       R"({"note":"\"title\":\"x\"}","title":"New"})"},
      {"array and object values replaced whole",
       R"({"tags":[ "a" , ["b"] ] ,"title":{"k":[{}]} })",
       {{"tags", "[]"}, {"title", "true"}},
       R"({"tags":[] ,"title":true })"},
      {"blanks around the document stay", " \r\n{\"title\":null}\n ", title,
       " \r\n{\"title\":\"New\"}\n "},
      {"unicode text untouched", "{\"caf\xC3\xA9\":\"\\u00e9\xF0\x9F\x98\x80\",\"title\":\"x\"}",
       title, "{\"caf\xC3\xA9\":\"\\u00e9\xF0\x9F\x98\x80\",\"title\":\"New\"}"},
      {"nothing to edit", "{\"a\" :1 }", {}, "{\"a\" :1 }"},
  };
  for (const auto& c : cases) {
    auto edited = editMembers(c.payload, c.edits);
    // Stops before the result is dereferenced, which an empty one would not allow.
    ASSERT_TRUE(edited) << c.name;
    EXPECT_EQ(*edited, c.expected) << c.name;
  }
}

TEST(EditMembersTest, RefusesWhatIsNoObject) {
  // The edit list is not empty, and title is in none of these payloads, so an append that looked
  // only for a closing brace would show up at {"a":}.
  for (const char* payload : {"", "  ", "[1]", R"("x")", "7", "{", R"({"a":})", R"({"a" 1})"}) {
    EXPECT_FALSE(editMembers(payload, {{"title", R"("t")"}})) << payload;
  }
}

}  // namespace
}  // namespace orvane::store

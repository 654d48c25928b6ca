/*
 * Checks modelView on a table of payloads, each paired with the view it must yield. Both sides go
 * through obj, so parsed values are compared, and blanks or key order in the literals do not
 * count. The cases fix the limits of the reduction: excluded keys match by exact case and at the
 * top level, and an array is reduced when it is a direct member of the payload and holds nothing
 * but objects.
 */
#include "store/model_view.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace orvane::store {
namespace {

// Throws when the text is malformed or its top level is no object, so a slip in a case fails the
// test.
boost::json::object obj(const char* text) { return boost::json::parse(text).as_object(); }

TEST(ModelViewTest, Cases) {
  struct Case {
    const char* name;
    const char* payload;
    const char* view;
  } cases[] = {
      {"only excluded keys",
       R"({"localImagePath":"a","cardImagePath":1,"originalAudioPath":null,"focusRectX":1,
           "focusRectY":2,"focusRectW":3,"focusRectH":4,"sharedImportID":"s",
           "importProvenance":{},"deepLink":"orvane://x"})",
       "{}"},
      {"other keys stay, locked included",
       R"({"id":"x","isLocked":true,"createdAt":1.5,"unknown":{"localImagePath":"kept"}})",
       R"({"id":"x","isLocked":true,"createdAt":1.5,"unknown":{"localImagePath":"kept"}})"},
      {"case differs: not excluded", R"({"DeepLink":1,"deeplink":2})",
       R"({"DeepLink":1,"deeplink":2})"},
      {"attachments reduced",
       R"({"attachments":[{"filename":"a.pdf","localPath":"/x","byteCount":3,
           "uniformTypeIdentifier":"pdf","extractedText":"t","createdAt":1,"other":2},{"z":1}]})",
       R"({"attachments":[{"filename":"a.pdf","byteCount":3,"uniformTypeIdentifier":"pdf",
           "extractedText":"t","createdAt":1},{}]})"},
      {"every array of objects reduced",
       R"({"entities":[{"name":"n","filename":"f"}],"actionItems":[]})",
       R"({"entities":[{"filename":"f"}],"actionItems":[]})"},
      {"mixed arrays untouched", R"({"a":[{"x":1},"s"],"b":[{"x":1},null]})",
       R"({"a":[{"x":1},"s"],"b":[{"x":1},null]})"},
      {"strings and objects untouched", R"({"tags":["a","b"],"attachments":{"x":1}})",
       R"({"tags":["a","b"],"attachments":{"x":1}})"},
      {"nested arrays of objects untouched", R"({"o":{"a":[{"x":1}]},"n":[[{"x":1}]]})",
       R"({"o":{"a":[{"x":1}]},"n":[[{"x":1}]]})"},
  };
  for (const auto& c : cases) {
    auto payload = obj(c.payload);
    // A full copy, because the second check must show that modelView left its argument alone.
    auto before = payload;
    EXPECT_EQ(modelView(payload), obj(c.view)) << c.name;
    EXPECT_EQ(payload, before) << c.name;
  }
}

}  // namespace
}  // namespace orvane::store

// The raw-text prefilter may say "cannot match" only when the decoder's
// answer is "no match".
#include "store/raw_text_prefilter.h"

#include <gtest/gtest.h>

#include "common/json_parse.h"
#include "common/text_locale.h"
#include "random_payloads.h"
#include "store/model_view.h"
#include "store/search_query.h"

namespace orvane::store {
namespace {

// The decoder's answer: whether the payload is an object whose model view
// holds every word of the query.
bool decodedMatch(const SearchQuery& query, const std::string& payload) {
  auto document = json::parseDocument(payload);
  if (!document || !document->is_object()) return false;
  std::vector<std::string_view> strings;
  const boost::json::object model = modelView(document->get_object());
  searchableStrings(model, strings);
  return query.matches(strings);
}

TEST(RawTextPrefilterTest, Cases) {
  const struct {
    const char* query;
    const char* payload;
    bool mayMatch;
  } cases[] = {
      {"tax", R"({"title":"x"})", false},
      {"tax return", R"({"title":"tax"})", false},
      {"tax", R"({"title":"SYNTAX"})", true},
      {"café", R"({"title":"CAFE"})", true},
      {"cafe", R"({"title":"ｃａｆｅ"})", true},
      {"straße", R"({"title":"STRASSE"})", true},
      {"日本", R"({"title":"日本語"})", true},
      {"日本", R"({"title":"中文"})", false},
      // Escapes can hide a word: the prefilter lets such payloads through.
      {"café", R"({"title":"caf\u00e9"})", true},
      {"tax", R"({"title":"t\u0061x"})", true},
      {"n/a", R"({"title":"n\/a"})", true},
      {"\"hi\"", R"({"title":"\"hi\""})", true},
      // A word in a key or an excluded field may pass; the reading decides.
      {"title", R"({"title":"x"})", true},
      // No words: every payload may match.
      {"", R"({})", true},
      {"  ", "not json", true},
  };
  text::SearchFolding folding(text::TextLocale::root());
  for (const auto& c : cases) {
    SearchQuery query(folding, c.query);
    RawTextPrefilter prefilter(query);
    EXPECT_EQ(prefilter.mayMatch(c.payload), c.mayMatch) << c.query << " / " << c.payload;
  }
}

// Random payloads (escapes, folded and fullwidth letters, repeated keys,
// damaged text) against words of every kind, under root and Turkic rules.
TEST(RawTextPrefilterTest, SaysCannotMatchOnlyWhenTheDecoderFindsNoMatch) {
  const std::vector<std::string> queries = {
      "tax",      "tax return", "café",  "ＣＡＦＥ", "strasse", "istanbul",
      "ıstanbul", "σίσυφος",    "日本",  "n/a",      "\"hi\"",  "e",
      "x",        "work",       "naive", "the",      "2024",    "title"};
  for (const char* localeName : {"", "tr_TR.UTF-8"}) {
    const text::TextLocale locale =
        *localeName ? text::TextLocale::fromPosixName(localeName) : text::TextLocale::root();
    text::SearchFolding folding(locale);
    Generator generate(13);
    int rejected = 0;
    for (int i = 0; i < 1500; ++i) {
      std::string payload = generate.payload(generate.uuid(true));
      if (generate.chance(30)) {
        // "/" occurs only inside strings, where JSON may write it escaped.
        for (std::size_t at = 0; (at = payload.find('/', at)) != std::string::npos; at += 2) {
          payload.insert(at, 1, '\\');
        }
      }
      for (const std::string& words : queries) {
        SearchQuery query(folding, words);
        RawTextPrefilter prefilter(query);
        if (prefilter.mayMatch(payload)) continue;
        ++rejected;
        ASSERT_FALSE(decodedMatch(query, payload))
            << "\"" << words << "\" under \"" << localeName << "\" in " << payload;
      }
    }
    EXPECT_GT(rejected, 2000) << "too few payloads turned away to show anything";
  }
}

}  // namespace
}  // namespace orvane::store

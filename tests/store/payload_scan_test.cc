// The payload scanner against the decoder: what it reads from a payload
// must be what json_read.h reads from the decoded payload and its model view.
#include "store/payload_scan.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <set>

#include "common/json_parse.h"
#include "common/json_read.h"
#include "random_payloads.h"
#include "store/model_view.h"
#include "store/search_query.h"
#include "store/top_results.h"

namespace orvane::store {
namespace {

using Outcome = PayloadScanner::Outcome;

// What a scan must yield. An empty optional means that the key is missing or its last value has
// the wrong type, as for "title":7 or "isLocked":2.
struct Expected {
  std::optional<std::string> id, title, category;
  std::optional<bool> isLocked;
  // Unlike the optionals, this cannot tell a missing or unusable savedAt from a real 0: both
  // "savedAt":"4" and no savedAt expect 0.
  double savedAt = 0;
  // A multiset, so that the order of the strings does not matter but their number does: the same
  // text found twice must be listed twice.
  std::multiset<std::string> strings;
};

TEST(PayloadScannerTest, Cases) {
  const struct {
    const char* name;
    const char* payload;
    Outcome outcome;
    Expected expected;  // when read
  } cases[] = {
      {"named keys",
       R"({"id":"I","title":"T","category":"C","isLocked":true,"savedAt":2.5})",
       Outcome::read,
       {"I", "T", "C", true, 2.5, {"I", "T", "C"}}},
      {"the last of a repeated key wins",
       R"({"title":"a","savedAt":3,"title":7,"savedAt":"4"})",
       Outcome::read,
       {{}, {}, {}, {}, 0, {"a", "4"}}},
      {"escaped key", R"({"ti\u0074le":"x\n"})", Outcome::read, {{}, "x\n", {}, {}, 0, {"x\n"}}},
      {"isLocked 1.0", R"({"isLocked":1.0})", Outcome::read, {{}, {}, {}, true, 0, {}}},
      {"isLocked 0", R"({"isLocked":0})", Outcome::read, {{}, {}, {}, false, 0, {}}},
      {"isLocked 2", R"({"isLocked":2})", Outcome::read, {{}, {}, {}, {}, 0, {}}},
      {"isLocked text", R"({"isLocked":"true"})", Outcome::read, {{}, {}, {}, {}, 0, {"true"}}},
      {"savedAt with an exponent",
       R"({"savedAt":-2.5E2})",
       Outcome::read,
       {{}, {}, {}, {}, -250, {}}},
      {"excluded keys hold no text",
       R"({"deepLink":"d","focusRectX":"f","note":"n"})",
       Outcome::read,
       {{}, {}, {}, {}, 0, {"n"}}},
      {"objects in an array keep the kept keys",
       R"({"a":[{"filename":"f","path":"p"},{}]})",
       Outcome::read,
       {{}, {}, {}, {}, 0, {"f"}}},
      {"a mixed array keeps everything",
       R"({"a":[{"filename":"f","path":{"q":["p"]}},"s"]})",
       Outcome::read,
       {{}, {}, {}, {}, 0, {"f", "p", "s"}}},
      {"nested objects are not reduced",
       R"({"o":{"a":[{"path":"p"}]}})",
       Outcome::read,
       {{}, {}, {}, {}, 0, {"p"}}},
      {"keys hold no text", R"({"summary":{"key":1}})", Outcome::read, {}},
      {"top level is an array", R"([{"id":"I"}])", Outcome::notAnObject, {}},
      {"savedAt beyond a double",
       R"({"savedAt":1e400})",
       Outcome::read,
       {{}, {}, {}, {}, std::numeric_limits<double>::infinity(), {}}},
      {"savedAt with more digits than a double holds",
       R"({"savedAt":745123456.123456789012})",
       Outcome::read,
       {{}, {}, {}, {}, 745123456.123456789012, {}}},
      {"isLocked almost 1 is not 1",
       R"({"isLocked":0.99999999999999999999,"n":12345678901234567890123})",
       Outcome::read,
       {{}, {}, {}, {}, 0, {}}},
      {"isLocked 1 with many zeros",
       R"({"isLocked":1.00000000000000000000})",
       Outcome::read,
       {{}, {}, {}, true, 0, {}}},
      {"savedAt not a number", R"({"savedAt":-01})", Outcome::unreadable, {}},
      {"cut short", R"({"title":"a",)", Outcome::unreadable, {}},
      {"not UTF-8", "{\"title\":\"\xFF\"}", Outcome::unreadable, {}},
  };
  // One scanner serves all cases, so a field or string left over from an earlier payload would
  // show up in a later one that expects none.
  PayloadScanner scanner;
  for (const auto& c : cases) {
    ASSERT_EQ(scanner.scan(c.payload, /*wantStrings=*/true), c.outcome) << c.name;
    // The fields and strings are compared only after a successful read; the other outcomes carry
    // no expectation about them.
    if (c.outcome != Outcome::read) continue;
    const MemoryFields& fields = scanner.fields();
    EXPECT_EQ(fields.id, c.expected.id) << c.name;
    EXPECT_EQ(fields.title, c.expected.title) << c.name;
    EXPECT_EQ(fields.category, c.expected.category) << c.name;
    EXPECT_EQ(fields.isLocked, c.expected.isLocked) << c.name;
    EXPECT_EQ(fields.savedAt, c.expected.savedAt) << c.name;
    EXPECT_EQ(std::multiset<std::string>(scanner.strings().begin(), scanner.strings().end()),
              c.expected.strings)
        << c.name;
  }
}

// Times as the app writes them: random doubles in the ranges where times
// and other numbers live, written in the shortest form that reads back as
// the same double and with 17 significant digits. The scanner must read
// each one as the decoder holds it, to the last bit.
TEST(PayloadScannerTest, ReadsEveryDoubleAsTheDecoderDoes) {
  // The ranges differ in size and sign, so the shortest form comes out with and without an
  // exponent, and with few or many digits after the point.
  const struct {
    double from, to;
  } ranges[] = {{1e8, 2e8}, {9e8, 1e9}, {-1e9, 1e9}, {0, 1}, {1e15, 1e17}, {1e-7, 1e-5}};
  // The fixed seed makes a failure repeatable.
  std::mt19937_64 rng(5);
  PayloadScanner scanner;
  int compared = 0;
  for (const auto& range : ranges) {
    std::uniform_real_distribution<double> draw(range.from, range.to);
    for (int i = 0; i < 5000; ++i) {
      const double number = draw(rng);
      // 32 bytes are enough for both forms: 17 digits with sign, point and a three-digit exponent
      // take 24. to_chars writes no terminator, so one byte is held back for it.
      char shortest[32];
      char seventeen[32];
      *std::to_chars(shortest, shortest + sizeof shortest - 1, number).ptr = '\0';
      std::snprintf(seventeen, sizeof seventeen, "%.17g", number);
      for (const char* token : {shortest, seventeen}) {
        // The same token stands for both members, so one scan tests the number as a time and as a
        // flag.
        const std::string payload =
            std::string(R"({"savedAt":)") + token + R"(,"isLocked":)" + token + "}";
        const auto document = json::parseDocument(payload);
        ASSERT_TRUE(document) << payload;
        ASSERT_EQ(scanner.scan(payload, /*wantStrings=*/false), Outcome::read) << payload;
        const double decoded = savedAtOf(modelView(document->get_object()));
        // Comparing the bits is stricter than ==, which would let 0.0 pass for -0.0.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(scanner.fields().savedAt),
                  std::bit_cast<std::uint64_t>(decoded))
            << payload;
        EXPECT_EQ(scanner.fields().isLocked,
                  json::booleanMember(document->get_object(), "isLocked"))
            << payload;
        // Compares pointers, not text: it asks which of the two buffers this round uses, even if
        // both hold the same digits. The check ties the decoder to the number drawn, so that both
        // readers cannot agree on a wrong value.
        if (token == shortest) {
          EXPECT_EQ(decoded, number) << payload;
        }
        ++compared;
      }
    }
  }
  // 6 ranges, 5000 numbers each, 2 spellings of each number. A range or spelling added above
  // changes this total.
  EXPECT_EQ(compared, 60000);
}

// The number of object keys in `json` as written, repeated ones included
// (the decoder keeps one of each), or nothing when simdjson refuses it.
std::optional<std::size_t> writtenKeys(const std::string& json) {
  // Held in a std::function because the lambda calls itself by name. A key counts 1 plus whatever
  // its value holds, so {"a":{"b":1},"c":[{"d":2}]} gives 4.
  std::function<std::size_t(simdjson::dom::element)> count = [&](simdjson::dom::element e) {
    std::size_t n = 0;
    if (e.is_object()) {
      for (auto field : simdjson::dom::object(e)) n += 1 + count(field.value);
    } else if (e.is_array()) {
      for (auto element : simdjson::dom::array(e)) n += count(element);
    }
    return n;
  };
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  // The elements point into the parser's memory, so the count has to finish while the parser is
  // alive.
  if (parser.parse(json).get(root)) return std::nullopt;
  return count(root);
}

// Counts like writtenKeys, but on the decoded tree, where a repeated key is left once. The two
// totals therefore agree only if no object repeats a key.
std::size_t decodedKeys(const boost::json::value& value) {
  std::size_t count = 0;
  if (const auto* object = value.if_object()) {
    for (const auto& member : *object) count += 1 + decodedKeys(member.value());
  } else if (const auto* array = value.if_array()) {
    for (const auto& element : *array) count += decodedKeys(element);
  }
  return count;
}

// The scanner on its own, against what the decoder reads from the same
// payloads, key by key and string by string.
TEST(PayloadScannerTest, ReadsWhatTheDecoderReads) {
  // With 30 instead of the default 5 percent, repeated named keys are common enough to exercise
  // the rule that the last one wins.
  Generator generate(7, /*repeats=*/30);
  PayloadScanner scanner;
  int read = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = generate.uuid(true);
    const std::string payload = generate.payload(name);
    const auto outcome = scanner.scan(payload, /*wantStrings=*/true);
    const auto document = json::parseDocument(payload);
    if (!document) continue;  // the decoder refuses it: the scan may say anything
    if (!document->is_object()) {
      // Either of the other two outcomes will do here, since a scan may give up on the text before
      // it knows what the top level is.
      EXPECT_NE(outcome, PayloadScanner::Outcome::read) << payload;
      continue;
    }
    ASSERT_NE(outcome, PayloadScanner::Outcome::notAnObject) << payload;
    // The scan may refuse what the decoder accepts. Such payloads are left out of the count, which
    // the check after the loop keeps from running too low.
    if (outcome == PayloadScanner::Outcome::unreadable) continue;
    ++read;
    const boost::json::object& object = document->get_object();
    const boost::json::object model = modelView(object);
    const MemoryFields& fields = scanner.fields();
    // The named keys are looked up in the whole object, while savedAt and the strings come from
    // its model view.
    EXPECT_EQ(fields.id, json::textMember(object, "id")) << payload;
    EXPECT_EQ(fields.title, json::textMember(object, "title")) << payload;
    EXPECT_EQ(fields.category, json::textMember(object, "category")) << payload;
    EXPECT_EQ(fields.isLocked, json::booleanMember(object, "isLocked")) << payload;
    EXPECT_EQ(fields.savedAt, savedAtOf(model)) << payload;

    std::vector<std::string_view> expected;
    searchableStrings(model, expected);
    // Both sets hold views, so the scanner's strings and the model must stay as they are until the
    // comparison is done.
    std::multiset<std::string_view> scanned(scanner.strings().begin(), scanner.strings().end());
    std::multiset<std::string_view> decoded(expected.begin(), expected.end());
    // An empty result from writtenKeys equals no number, so a payload that simdjson refuses takes
    // the looser branch too.
    if (writtenKeys(payload) == decodedKeys(*document)) {
      EXPECT_EQ(scanned, decoded) << payload;
    } else {
      // With repeated keys the scan also holds strings of the values that lost. For
      // {"title":"a","savedAt":3,"title":7,"savedAt":"4"} it has "a" and "4", the decoder only
      // "4". std::includes needs both ranges sorted, which a multiset is, and it respects how
      // often a string occurs.
      EXPECT_TRUE(std::includes(scanned.begin(), scanned.end(), decoded.begin(), decoded.end()))
          << payload;
    }
  }
  EXPECT_GT(read, 1000) << "too few payloads read by the scanner to show anything";
}

// A payload read in place, with quotes and braces in the slack after it,
// reads exactly like its copy.
TEST(PayloadScannerTest, ReadsInPlaceLikeACopy) {
  Generator generate(11);
  // Two scanners, because both results are needed side by side and a second scan on one would
  // replace the first.
  PayloadScanner copied;
  PayloadScanner inPlace;
  for (int i = 0; i < 1000; ++i) {
    const std::string payload = generate.payload(generate.uuid(true));
    // Fills the space behind the payload with characters that mean something in JSON, so a scan
    // that takes them for part of the text gives a different result.
    std::string stored = payload + std::string(cloud::kPayloadSlack, '"') + "{[";
    stored.resize(payload.size());
    // The slack must lie within the string's own allocation, since scanInPlace is handed the
    // payload without a copy. Shrinking the string above is what leaves this room.
    ASSERT_GE(stored.capacity() - stored.size(), cloud::kPayloadSlack);
    const auto outcome = copied.scan(payload, /*wantStrings=*/true);
    ASSERT_EQ(inPlace.scanInPlace(stored, /*wantStrings=*/true), outcome) << payload;
    if (outcome != PayloadScanner::Outcome::read) continue;
    EXPECT_EQ(inPlace.fields().id, copied.fields().id) << payload;
    EXPECT_EQ(inPlace.fields().title, copied.fields().title) << payload;
    EXPECT_EQ(inPlace.fields().category, copied.fields().category) << payload;
    EXPECT_EQ(inPlace.fields().isLocked, copied.fields().isLocked) << payload;
    EXPECT_EQ(inPlace.fields().savedAt, copied.fields().savedAt) << payload;
    // Compared in order, unlike in the tests against the decoder, as both sides come from the same
    // scan.
    EXPECT_EQ(inPlace.strings(), copied.strings()) << payload;
  }
}

}  // namespace
}  // namespace orvane::store

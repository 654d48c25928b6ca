// The example library (examples/library.jsonl) as a new user meets it:
// imported with orvane-library, then every tool over it through orvane-mcp;
// and the README's example call, whose answer must be exactly what the
// README shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/mcp_lines.h"
#include "tests/support/orvane_binaries.h"

namespace orvane::e2e {
namespace {

using testing::kLibraryBinary;
using testing::libraryFile;
using testing::ProcessOutcome;
using testing::programEnvironment;
using testing::readFile;
using testing::runProcess;
using testing::runServer;
using testing::TempFolder;
using testing::toolCallLine;

namespace json = boost::json;

// Both paths are built from the ORVANE_SOURCE_DIR macro, so the tests read the same example file
// and README that a user finds in the source tree, not copies made for testing.
const std::string kExamples = std::string(ORVANE_SOURCE_DIR) + "/examples/library.jsonl";
const std::string kReadme = std::string(ORVANE_SOURCE_DIR) + "/README.md";

// expectedView drops these at the top level of a payload only. Inside an attachment a key goes for
// another reason, namely that kAttachmentKeys does not list it.
const char* const kHiddenKeys[] = {
    "localImagePath", "cardImagePath", "originalAudioPath", "focusRectX",       "focusRectY",
    "focusRectW",     "focusRectH",    "sharedImportID",    "importProvenance", "deepLink"};
// This is a list of what to keep, the reverse of kHiddenKeys: a key of an attachment that is
// missing here is left out of the expected view, so once the server shows a further one the
// comparisons fail until it is added.
const char* const kAttachmentKeys[] = {"filename", "uniformTypeIdentifier", "extractedText",
                                       "byteCount", "createdAt"};

// The string_view parameter makes std::find compare characters. With a const char* key it would
// compare addresses and miss equal text stored elsewhere.
bool contains(const char* const* begin, const char* const* end, std::string_view key) {
  return std::find(begin, end, key) != end;
}

// What the tools should show of a payload: without the hidden keys, and
// every array of objects cut down to the attachment keys.
json::object expectedView(const json::object& payload) {
  json::object view;
  for (const auto& [key, value] : payload) {
    if (contains(std::begin(kHiddenKeys), std::end(kHiddenKeys), key)) continue;
    const auto* array = value.if_array();
    // An empty array passes all_of too and comes out as an empty array again. An array with even
    // one element that is not an object, such as a list of strings, is copied unchanged.
    if (array == nullptr ||
        !std::all_of(array->begin(), array->end(), [](const auto& v) { return v.is_object(); })) {
      view[key] = value;
      continue;
    }
    json::array reduced;
    for (const auto& element : *array) {
      json::object kept;
      for (const auto& [k, v] : element.get_object()) {
        // For example {"filename":"a.pdf","byteCount":3,"path":"x"} becomes
        // {"filename":"a.pdf","byteCount":3}.
        if (contains(std::begin(kAttachmentKeys), std::end(kAttachmentKeys), k)) kept[k] = v;
      }
      reduced.push_back(std::move(kept));
    }
    view[key] = std::move(reduced);
  }
  return view;
}

// Whether two JSON values are the same, numbers compared by value (the
// server may write 765286970.0 as 765286970).
bool sameJson(const json::value& a, const json::value& b) {
  // This has to come before the comparison of kinds: 765286970.0 parses as a double and 765286970
  // as an integer, and those kinds differ.
  if (a.is_number() && b.is_number()) return a.to_number<double>() == b.to_number<double>();
  if (a.kind() != b.kind()) return false;
  if (const auto* x = a.if_object()) {
    const auto& y = b.get_object();
    // An object holds each key once, so equal sizes together with every key of x being found in y
    // mean that the key sets are equal. The order of the keys does not count.
    if (x->size() != y.size()) return false;
    for (const auto& [key, value] : *x) {
      const auto* other = y.if_contains(key);
      if (other == nullptr || !sameJson(value, *other)) return false;
    }
    return true;
  }
  if (const auto* x = a.if_array()) {
    const auto& y = b.get_array();
    if (x->size() != y.size()) return false;
    // Unlike the keys of an object, the elements of an array must stand in the same order.
    for (std::size_t i = 0; i < x->size(); ++i) {
      if (!sameJson((*x)[i], y[i])) return false;
    }
    return true;
  }
  // Strings, booleans and nulls are what is left here, and both sides are already known to be of
  // one kind.
  return a == b;
}

// The example records, read from the file the way a person would read it.
struct Examples {
  // The map's sorted order is relied on: EveryToolSeesTheExamples walks it once to build its calls
  // and once more to check the answers, and has to meet the ids in the same order both times.
  std::map<std::string, json::object> unlocked;  // by id
  std::vector<std::string> lockedIds;
  json::array categories;
  std::vector<std::pair<std::string, std::string>> lists;  // id, name
};

// Sorts the records by name first and asks for isLocked last, because at() throws on a missing key
// and only the records that are neither categories nor lists are taken to have it. A file that
// cannot be opened gives empty Examples, which the size checks of the caller have to catch.
Examples readExamples() {
  Examples examples;
  std::ifstream in(kExamples);
  std::string line;
  while (std::getline(in, line)) {
    json::object record = json::parse(line).as_object();
    const std::string name(record.at("recordName").as_string());
    json::object payload = record.at("payload").as_object();
    if (name == "categories") {
      examples.categories = payload.at("categories").as_array();
    } else if (name.starts_with("list-")) {
      examples.lists.emplace_back(payload.at("id").as_string(), payload.at("name").as_string());
    } else if (payload.at("isLocked").as_bool()) {
      examples.lockedIds.push_back(name);
    } else {
      examples.unlocked.emplace(name, std::move(payload));
    }
  }
  return examples;
}

struct ToolAnswer {
  // Starts as true so that the blank answers with which call() fills up for missing replies read
  // as errors. An error without text is thus the mark of a reply that never came.
  bool isError = true;
  std::string text;
};

class ExampleLibraryTest : public ::testing::Test {
 protected:
  // gtest makes a new fixture object for each test, so each one imports into a folder of its own
  // and WritingToolsWorkOnTheExamples can change the library without the other tests noticing.
  void SetUp() override {
    ProcessOutcome imported = runProcess(
        kLibraryBinary, {"--library", libraryFile(folder_).string(), "import", kExamples},
        programEnvironment(folder_.path(), libraryFile(folder_)), "");
    ASSERT_TRUE(imported.exitedWith(0)) << imported.describe();
    // The import reports on standard error. The text is kept whole, with its final newline, which
    // ImportsWithoutWarnings expects and ReadmeExampleIsWhatTheServerAnswers takes off.
    importMessage_ = imported.err;
  }

  // Runs one server on the calls, in order, and returns their answers.
  std::vector<ToolAnswer> call(const std::vector<std::pair<std::string, std::string>>& calls) {
    std::string input;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // The ids count up from 1, but the replies below are matched to the calls by position, so
      // this relies on the server answering in the order it was asked.
      input += toolCallLine(static_cast<int>(i + 1), calls[i].first, calls[i].second);
    }
    ProcessOutcome outcome = runServer(folder_, input);
    EXPECT_TRUE(outcome.exitedWith(0)) << outcome.describe();
    EXPECT_EQ(outcome.err, "");
    std::vector<ToolAnswer> answers;
    std::size_t start = 0;
    while (start < outcome.out.size()) {
      std::size_t end = outcome.out.find('\n', start);
      if (end == std::string::npos) break;
      // A failed tool call still has a result, with isError true. A reply that carries a JSON-RPC
      // error instead has none, so at() throws and the test fails there.
      json::object reply = json::parse(outcome.out.substr(start, end - start)).as_object();
      const json::object& result = reply.at("result").as_object();
      answers.push_back({result.at("isError").as_bool(),
                         std::string(result.at("content").as_array()[0].at("text").as_string())});
      start = end + 1;
    }
    EXPECT_EQ(answers.size(), calls.size()) << outcome.out;
    // EXPECT_EQ does not end the function, so the answers are brought to the length of the calls;
    // callers can then index any of them without running past the end.
    answers.resize(calls.size());
    return answers;
  }

  TempFolder folder_;
  std::string importMessage_;
};

TEST_F(ExampleLibraryTest, ImportsWithoutWarnings) {
  // The whole of standard error is compared, so a single extra warning line fails the test. Of the
  // 16 records 12 + 1 are memories, and the other 3 are what readExamples sorts into categories
  // and lists.
  EXPECT_EQ(importMessage_, "orvane-library: imported 16 records into " +
                                libraryFile(folder_).string() +
                                ": 12 readable memories, 1 locked memory\n");
}

TEST_F(ExampleLibraryTest, EveryToolSeesTheExamples) {
  const Examples examples = readExamples();
  // These two stop the test on failure because lockedIds[0] is read right after them.
  ASSERT_EQ(examples.unlocked.size(), 12u);
  ASSERT_EQ(examples.lockedIds.size(), 1u);
  const std::string locked = examples.lockedIds[0];

  std::vector<std::pair<std::string, std::string>> calls = {
      {"search_memories", R"({"limit":100})"},
      {"search_memories", R"({"query":"lisbon","category":"travel"})"},
      {"list_categories", "{}"},
      {"list_lists", "{}"},
      {"get_memory", R"({"memory_id":")" + locked + R"("})"},
      {"search_memories", R"({"query":"backwards"})"},
  };
  for (const auto& [id, payload] : examples.unlocked) {
    calls.emplace_back("get_memory", R"({"memory_id":")" + id + R"("})");
  }
  std::vector<ToolAnswer> answers = call(calls);
  for (const auto& answer : answers) EXPECT_FALSE(answer.isError && answer.text.empty());

  // Every unlocked memory, newest savedAt first, shown whole but for the
  // hidden fields; the locked one nowhere.
  ASSERT_FALSE(answers[0].isError) << answers[0].text;
  json::array all = json::parse(answers[0].text).as_array();
  // The call asked for up to 100 memories and there are 12, so a shorter answer means that one was
  // left out, not that the limit cut it off.
  ASSERT_EQ(all.size(), examples.unlocked.size());
  // Larger than any savedAt, so the first memory passes. EXPECT_LE lets memories with equal times
  // follow each other.
  double previous = 1e300;
  std::set<std::string> itemTypes;
  for (const auto& value : all) {
    const json::object& view = value.as_object();
    const std::string id(view.at("id").as_string());
    // The map goes by recordName and the answer gives the payload's id, so the example memories
    // must use the same text for both.
    ASSERT_TRUE(examples.unlocked.contains(id)) << id;
    EXPECT_TRUE(sameJson(view, expectedView(examples.unlocked.at(id))))
        << id << ": " << json::serialize(view);
    const double savedAt = view.at("savedAt").to_number<double>();
    EXPECT_LE(savedAt, previous) << id;
    previous = savedAt;
    itemTypes.insert(std::string(view.at("itemType").as_string()));
  }
  EXPECT_GE(itemTypes.size(), 8u) << "the examples show many kinds of item";

  // Words and a category, compared ignoring case.
  ASSERT_FALSE(answers[1].isError) << answers[1].text;
  std::vector<std::string> travel;
  // Kept in a variable of its own because the loop refers into it; looping straight over
  // parse(...).as_array() could leave it walking an array whose temporary owner is gone.
  const json::value found = json::parse(answers[1].text);
  for (const auto& value : found.as_array()) {
    travel.emplace_back(value.at("title").as_string());
  }
  // The word in the title ranks first, then newer savedAt.
  EXPECT_EQ(travel, (std::vector<std::string>{"Flight to Lisbon", "Fado bar near the flat",
                                              "Wi-Fi at the holiday flat", "Passport renewal"}));

  // The tool is expected to sort the names itself, whatever order the file has them in. Strings
  // compare by bytes here, so "Work" would come before "home".
  json::array sortedCategories = examples.categories;
  std::sort(
      sortedCategories.begin(), sortedCategories.end(),
      [](const json::value& a, const json::value& b) { return a.as_string() < b.as_string(); });
  EXPECT_EQ(json::parse(answers[2].text), sortedCategories);

  json::array lists;
  auto byName = examples.lists;
  std::sort(byName.begin(), byName.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  for (const auto& [id, name] : byName) lists.push_back(json::object{{"id", id}, {"name", name}});
  EXPECT_EQ(json::parse(answers[3].text), lists);

  EXPECT_TRUE(answers[4].isError);
  EXPECT_EQ(answers[4].text, "That unlocked memory was not found in the synced Orvane library.");
  // This proves something only while the locked example contains the word asked for, so a change
  // to its text needs a look at the query too.
  EXPECT_EQ(answers[5].text, "[]") << "the locked memory is never found";

  // The six fixed calls take answers 0 to 5. A call added to that list moves this start along with
  // it.
  std::size_t at = 6;
  for (const auto& [id, payload] : examples.unlocked) {
    ASSERT_FALSE(answers[at].isError) << id << ": " << answers[at].text;
    EXPECT_TRUE(sameJson(json::parse(answers[at].text), expectedView(payload)))
        << id << ": " << answers[at].text;
    ++at;
  }
}

TEST_F(ExampleLibraryTest, WritingToolsWorkOnTheExamples) {
  const Examples examples = readExamples();
  const std::string id = examples.unlocked.begin()->first;
  // The order matters: the server takes the calls in turn, and the two searches are there to see
  // what the update and the create before them wrote.
  std::vector<ToolAnswer> answers = call({
      {"update_memory", R"({"memory_id":")" + id + R"(","title":"Renamed","isFavorite":true})"},
      {"create_memory", R"({"title":"New note","text":"Written by the test","category":"Work"})"},
      {"search_memories", R"({"query":"renamed"})"},
      {"search_memories", R"({"category":"work"})"},
  });
  ASSERT_FALSE(answers[0].isError) << answers[0].text;
  EXPECT_EQ(json::parse(answers[0].text).at("title"), "Renamed");
  ASSERT_FALSE(answers[1].isError) << answers[1].text;
  EXPECT_EQ(json::parse(answers[2].text).as_array().size(), 1u);
  // One of the two is the note created above, so the examples are expected to hold exactly one
  // memory in this category, and another one added there changes the number.
  EXPECT_EQ(json::parse(answers[3].text).as_array().size(), 2u);
}

// The text between `open` (after `marker`) and the next `close`.
std::optional<std::string> between(const std::string& text, std::string_view marker,
                                   std::string_view open, std::string_view close) {
  std::size_t at = text.find(marker);
  if (at == std::string::npos) return std::nullopt;
  at = text.find(open, at);
  if (at == std::string::npos) return std::nullopt;
  // Steps past `open` before looking for `close`: with "echo '" and "'" the quote that belongs to
  // `open` would otherwise be taken for the end.
  at += open.size();
  const std::size_t end = text.find(close, at);
  if (end == std::string::npos) return std::nullopt;
  return text.substr(at, end - at);
}

TEST_F(ExampleLibraryTest, ReadmeExampleIsWhatTheServerAnswers) {
  const std::string readme = readFile(kReadme);
  // The request stands between single quotes in a shell command, so the first single quote after
  // it ends it and the JSON itself cannot contain one.
  auto request = between(readme, "<!-- example-request -->", "echo '", "'");
  auto answer = between(readme, "<!-- example-answer -->", "```json\n", "\n```");
  ASSERT_TRUE(request && answer) << "README.md lacks the marked example";

  ProcessOutcome outcome = runServer(folder_, *request + "\n");
  ASSERT_TRUE(outcome.exitedWith(0)) << outcome.describe();
  // The output is parsed as one value, which allows the newline at its end but throws if a second
  // reply follows.
  json::object reply = json::parse(outcome.out).as_object();
  const json::object& result = reply.at("result").as_object();
  EXPECT_EQ(result.at("isError"), false);
  EXPECT_EQ(result.at("content").as_array()[0].at("text").as_string(), *answer);

  // What the README says the import reports.
  std::string flowing;
  // The README may wrap the sentence anywhere, so newlines become spaces and runs of spaces become
  // one: "imported 16\n  records" turns into "imported 16 records".
  for (char c : readme) {
    if (c == '\n') c = ' ';
    if (c == ' ' && !flowing.empty() && flowing.back() == ' ') continue;
    flowing += c;
  }
  std::string reported = importMessage_.substr(std::string("orvane-library: ").size());
  reported.pop_back();
  const std::string library = libraryFile(folder_).string();
  // The test's library lies in a temporary folder, so its path is swapped for the one the README
  // uses. If the report did not name the path, replace() would throw.
  reported.replace(reported.find(library), library.size(), "/tmp/orvane-example.sqlite3");
  EXPECT_NE(flowing.find("`" + reported + "`"), std::string::npos) << reported;
}

}  // namespace
}  // namespace orvane::e2e

// The six tools end to end: the real server over pipes, against a real
// library file that orvane-library filled. The store has its own unit tests;
// these follow the main paths and check every reply's envelope to the byte.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/mcp_lines.h"
#include "tests/support/orvane_binaries.h"

namespace orvane::e2e {
namespace {

using testing::ChildProcess;
using testing::EnvironmentChanges;
using testing::exportRecords;
using testing::importRecords;
using testing::kServerBinary;
using testing::libraryFile;
using testing::ProcessOutcome;
using testing::programEnvironment;
using testing::programOptions;
using testing::runProcess;
using testing::runServer;
using testing::TempFolder;
using testing::toolCallLine;
using testing::ToolOutcome;

namespace json = boost::json;

// Both get_memory and update_memory answer with this text. One test pastes it unescaped into an
// expected reply, so it must not contain a quote, a backslash or anything else that JSON escapes.
constexpr char kNotFound[] = "That unlocked memory was not found in the synced Orvane library.";

// Memories of the test library. A is stored with a lower-case record name and
// id, E with a lower-case id only, the others upper case. Updates fetch the
// record by its upper-case name, so only A is out of their reach.
constexpr char kTaxReturn[] = "0a1b2c3d-0000-4000-8000-00000000000a";      // A
// B shares A's category apart from letter case ("finance" against "Finance"), which is what the
// category filter case relies on.
constexpr char kTaxReturn2024[] = "0A1B2C3D-0000-4000-8000-00000000000B";  // B
// C has the searched words in its note and not in its title. It also carries customKey, a hidden
// localImagePath and an updatedAt of 500.5, and the update test depends on all three.
constexpr char kReceipts[] = "0A1B2C3D-0000-4000-8000-00000000000C";       // C
constexpr char kTaxOnly[] = "0A1B2C3D-0000-4000-8000-00000000000D";        // D
// E is the newest of the memories (savedAt 900.5) and its title contains "Tax Return", so a leak
// of locked memories would change several search results at once.
constexpr char kLocked[] = "0a1b2c3d-0000-4000-8000-00000000000e";         // E
// F carries each key of kExcludedKeys, plus an attachment with a localURL, so one search result
// shows what the model view removes.
constexpr char kHoliday[] = "0A1B2C3D-0000-4000-8000-00000000000F";        // F
// Well formed, but no record has it: a failure with this id comes from the lookup and not from the
// check of its format.
constexpr char kUnknown[] = "0A1B2C3D-0000-4000-8000-000000000099";

// Import input, one JSON record per line. The savedAt values give the unlocked memories the order
// C 500.5, F 400.5, B 300.5, D 200.5, A 100.5, and search expectations build on it. Two list
// records are there to be left out: list-bad has no name, and List-x has a name but a record name
// with a capital L.
const std::string kLibraryRecords =
    std::string(R"({"recordName":"0a1b2c3d-0000-4000-8000-00000000000a","payload":)"
                R"({"id":"0a1b2c3d-0000-4000-8000-00000000000a","title":"Tax Return",)"
                R"("category":"Finance","savedAt":100.5}})") +
    "\n" +
    R"({"recordName":"0A1B2C3D-0000-4000-8000-00000000000B","recordType":"Memory","payload":)"
    R"({"id":"0A1B2C3D-0000-4000-8000-00000000000B","title":"Tax Return 2024",)"
    R"("category":"finance","savedAt":300.5}})"
    "\n"
    R"({"recordName":"0A1B2C3D-0000-4000-8000-00000000000C","payload":)"
    R"({"id":"0A1B2C3D-0000-4000-8000-00000000000C","title":"Receipts",)"
    R"("noteText":"my tax return notes","category":"Work","tags":["paper"],)"
    R"("isFavorite":false,"customKey":"kept","localImagePath":"/x/c.png",)"
    R"("savedAt":500.5,"updatedAt":500.5}})"
    "\n"
    R"({"recordName":"0A1B2C3D-0000-4000-8000-00000000000D","payload":)"
    R"({"id":"0A1B2C3D-0000-4000-8000-00000000000D","title":"Tax only","category":"Other",)"
    R"("savedAt":200.5}})"
    "\n"
    R"({"recordName":"0A1B2C3D-0000-4000-8000-00000000000E","payload":)"
    R"({"id":"0a1b2c3d-0000-4000-8000-00000000000e","title":"Tax Return secret",)"
    R"("category":"Finance","isLocked":true,"savedAt":900.5}})"
    "\n"
    R"({"recordName":"0A1B2C3D-0000-4000-8000-00000000000F","payload":)"
    R"({"id":"0A1B2C3D-0000-4000-8000-00000000000F","title":"Holiday photo",)"
    R"("noteText":"beach","category":"Travel","sourceDomain":"example.com/path",)"
    R"("localImagePath":"/Users/u/a.png","cardImagePath":"/Users/u/b.png",)"
    R"("originalAudioPath":"/Users/u/c.m4a","focusRectX":0.5,"focusRectY":0.5,)"
    R"("focusRectW":1,"focusRectH":1,"sharedImportID":"share-1",)"
    R"("importProvenance":{"from":"x"},"deepLink":"orvane://memory/6",)"
    R"("attachments":[{"filename":"a.png","localURL":"/secret","byteCount":10},{}],)"
    R"("savedAt":400.5}})"
    "\n"
    R"({"recordName":"categories","recordType":"Categories","payload":)"
    R"({"categories":["beta","Alpha","alpha"]}})"
    "\n"
    R"({"recordName":"list-2","recordType":"List","payload":{"id":"L2","name":"groceries",)"
    R"("memoryIDs":["x"]}})"
    "\n"
    R"({"recordName":"list-1","recordType":"List","payload":{"id":"L1","name":"Errands"}})"
    "\n"
    R"({"recordName":"list-4","recordType":"List","payload":{"id":"L4","name":"List 9"}})"
    "\n"
    R"({"recordName":"list-5","recordType":"List","payload":{"id":"L5","name":"List 10"}})"
    "\n"
    R"({"recordName":"list-bad","recordType":"List","payload":{"id":"L3"}})"
    "\n"
    R"({"recordName":"List-x","recordType":"List","payload":{"id":"LX","name":"Capital"}})"
    "\n";

// Checks every byte of a tool-call reply outside the result text and
// returns the tool result; a reply of another shape fails the test.
ToolOutcome parseToolReply(const std::string& line, int id) {
  // The prefix stops right before the opening quote of the text value. With the prefix and one of
  // the two endings cut off, what remains must be exactly one quoted JSON string.
  const std::string prefix =
      R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{"content":[{"text":)";
  // The two endings differ in the isError value alone, so a line can match at most one of them.
  const std::string ok = R"(,"type":"text"}],"isError":false}})";
  const std::string failed = R"(,"type":"text"}],"isError":true}})";
  ToolOutcome outcome{"", true};  // a reply of another shape counts as failed
  size_t end = line.size();
  // Failures are recorded with ADD_FAILURE because the ASSERT macros return without a value and do
  // not compile in a function that returns one. The caller therefore goes on with the outcome it
  // gets.
  if (!line.starts_with(prefix)) {
    ADD_FAILURE() << "reply envelope differs: " << line;
    return outcome;
  }
  if (line.ends_with(ok)) {
    outcome.isError = false;
    end -= ok.size();
  } else if (line.ends_with(failed)) {
    // isError keeps the true it was initialised with; the success branch is the one that changes
    // it.
    end -= failed.size();
  } else {
    ADD_FAILURE() << "reply envelope differs: " << line;
    return outcome;
  }
  boost::system::error_code ec;
  // The slice still has its quotes and escapes, and parsing it undoes them. For the wire text "[]"
  // with its quotes the slice is four characters long and the parsed string is the two characters
  // [].
  json::value text =
      json::parse(std::string_view(line).substr(prefix.size(), end - prefix.size()), ec);
  // The parser also refuses anything left over after the string, so an extra member between the
  // text and the type fails here.
  if (ec || !text.is_string()) {
    ADD_FAILURE() << "result text is not one JSON string: " << line;
    return outcome;
  }
  outcome.text = std::string(text.as_string());
  return outcome;
}

// A parse error is recorded without ending the test, and the returned value is then null. Callers
// check is_object() or is_array() first, or let at() throw, which GoogleTest reports as a failure
// too. Large numbers may be rounded by this parse, so tests of exact digits compare the text
// instead.
json::value parseText(const ToolOutcome& outcome) {
  boost::system::error_code ec;
  json::value value = json::parse(outcome.text, ec);
  EXPECT_FALSE(ec) << "result text is not JSON: " << outcome.text;
  return value;
}

// True for a UUID in canonical text form with upper-case letters.
bool isUpperCaseUuid(std::string_view text) {
  // 32 hexadecimal digits in groups of 8, 4, 4, 4 and 12, plus four hyphens, make 36. The loop
  // below relies on this length when it looks for hyphens at fixed places.
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Each hyphen follows its group: 8, then 8+1+4 = 13, then 18, then 23.
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    char c = text[i];
    // A hyphen position accepts nothing but a hyphen, and the other positions accept 0-9 and A-F.
    // A lower-case "a" fails, which is the point of the check. The version and variant digits are
    // not looked at.
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char can have for bytes above 127. The text is taken by value, so the id constants can be passed
// directly and stay as they are.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The "id" of each memory in a search result, upper-cased.
std::vector<std::string> ids(const json::value& results) {
  std::vector<std::string> list;
  // The marker makes a reply of the wrong shape differ from every expected list. An empty list
  // here would let the cases that expect no results pass.
  if (!results.is_array()) return {"<not an array>"};
  for (const auto& memory : results.as_array()) {
    // as_object() throws on a value that is not an object, so the kind is tested before the key is
    // looked up.
    const json::value* id = memory.is_object() ? memory.as_object().if_contains("id") : nullptr;
    // Upper-casing lets A, stored in lower case, be compared like the others. A memory without a
    // string id still takes a place in the list, so the length and the positions stay true.
    list.push_back(id != nullptr && id->is_string() ? upper(std::string(id->as_string()))
                                                    : "<no id>");
  }
  return list;
}

// Top-level keys that are stored but must not be shown to the model. The localURL inside an
// attachment is hidden as well, but it is nested and so is checked by comparing a whole search
// result.
const char* const kExcludedKeys[] = {
    "localImagePath", "cardImagePath", "originalAudioPath", "focusRectX",       "focusRectY",
    "focusRectW",     "focusRectH",    "sharedImportID",    "importProvenance", "deepLink"};

// Each test gets its own folder with a freshly imported library. The server is started by the
// first call() and serves the rest of the test, so later calls see what earlier ones wrote, and
// TearDown() checks how it ended.
class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The import is complete before a server exists, so the server opens a library that is already
    // filled. A failed import ends the test here, before its body runs.
    ProcessOutcome imported = importRecords(folder_, kLibraryRecords);
    ASSERT_TRUE(imported.exitedWith(0)) << imported.describe();
  }

  void TearDown() override {
    // No process exists if the test ended before its first call.
    if (!server_) return;
    ProcessOutcome outcome = server_->finish();
    EXPECT_TRUE(outcome.exitedWith(0)) << outcome.describe();
    // call() has read one line per request, so output left over at this point would be a second
    // reply or stray text.
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
  }

  // One tool call on the test's server process, which stays up between calls.
  ToolOutcome call(std::string_view tool, std::string_view argumentsJson) {
    if (!server_) {
      server_ = std::make_unique<ChildProcess>(
          kServerBinary, programOptions(folder_.path(), libraryFile(folder_)));
    }
    // A new id for each call (1, 2, 3 and so on) ties a reply to its request: parseToolReply()
    // rejects a line that carries another call's id.
    int id = nextId_++;
    if (!server_->write(toolCallLine(id, tool, argumentsJson))) {
      ADD_FAILURE() << "the server no longer reads its input";
      return {};
    }
    // Reading right after writing keeps one request in flight at a time, so the line read here can
    // be matched to the request just sent. The value is empty when no line came, hence the check
    // before it is dereferenced.
    std::optional<std::string> line = server_->readLine();
    if (!line) {
      ADD_FAILURE() << "no reply to " << tool << " " << argumentsJson;
      return {};
    }
    // The envelope check wants the line to end in the closing braces, so it must come without its
    // line feed, which is how readLine() delivers it.
    return parseToolReply(*line, id);
  }

  // For calls that are expected to succeed. If the tool fails, its message is usually not JSON, so
  // one mistake can show up as two recorded failures; the first of them names the tool and its
  // arguments.
  json::value callForValue(std::string_view tool, std::string_view argumentsJson) {
    ToolOutcome outcome = call(tool, argumentsJson);
    EXPECT_FALSE(outcome.isError) << tool << " " << argumentsJson << ": " << outcome.text;
    return parseText(outcome);
  }

  // Declared before server_ and therefore destroyed after it, so the process object is gone before
  // the folder it worked in.
  TempFolder folder_;
  std::unique_ptr<ChildProcess> server_;
  int nextId_ = 1;
};

TEST_F(ToolsTest, SearchFindsRanksAndHides) {
  // A's constant is lower case, but ids() reports upper case, so the expected value has to be
  // converted as well.
  const std::string A = upper(kTaxReturn), B = kTaxReturn2024, C = kReceipts, D = kTaxOnly,
                    F = kHoliday;
  // The expected ids are compared as a sequence, so each case checks order as well as membership.
  // "limit 2" on an empty query, for example, must give C and F, the two newest. The folding case
  // spells its query in full-width capitals, so both width and letter case must be folded to reach
  // "beach".
  struct Case {
    const char* name;
    const char* arguments;
    std::vector<std::string> expected;
  } cases[] = {
      // 1520, 520, 20: exact title, phrase in title, words only. D has only
      // "tax"; the locked E would score highest.
      {"tax return", R"({"query":"tax return"})", {A, B, C}},
      // Three at 510, ordered newest first, then the note match.
      {"tax", R"({"query":"TAX"})", {B, D, A, C}},
      {"no arguments: every unlocked memory, newest first", "{}", {C, F, B, D, A}},
      {"limit 2", R"({"query":"","limit":2})", {C, F}},
      {"limit 0 is raised to 1", R"({"limit":0})", {C}},
      {"limit as a string is the default", R"({"limit":"2"})", {C, F, B, D, A}},
      {"category ignores letter case", R"({"category":"FINANCE"})", {B, A}},
      {"category and words", R"({"query":"tax","category":"work"})", {C}},
      {"category with a trailing blank matches nothing", R"({"category":"Work "})", {}},
      {"locked memory is invisible", R"({"query":"secret"})", {}},
      {"excluded fields are not searched", R"({"query":"orvane://memory"})", {}},
      {"numbers and keys are not searched", R"({"query":"customKey"})", {}},
      {"folding", R"({"query":"ＢＥＡＣＨ"})", {F}},
  };
  for (const auto& c : cases) {
    // The cases share one server and only search, so none of them can influence the next.
    EXPECT_EQ(ids(callForValue("search_memories", c.arguments)), c.expected) << c.name;
  }
}

TEST_F(ToolsTest, SearchResultIsTheModelView) {
  // The raw outcome is kept because the layout and the unescaped slash are visible in the text
  // alone; parsing would erase both.
  ToolOutcome outcome = call("search_memories", R"({"query":"beach"})");
  ASSERT_FALSE(outcome.isError) << outcome.text;
  // Pretty-printed, "/" as itself.
  EXPECT_NE(outcome.text.find('\n'), std::string::npos) << outcome.text;
  // With the slash escaped the text would read example.com\/path and this search would fail.
  EXPECT_NE(outcome.text.find("example.com/path"), std::string::npos) << outcome.text;
  // Compared with the stored record, the excluded keys are gone and the first attachment has lost
  // its localURL. The second attachment, an empty object, stays in the array.
  json::value expected =
      json::parse(R"([{"id":"0A1B2C3D-0000-4000-8000-00000000000F","title":"Holiday photo",)"
                  R"("noteText":"beach","category":"Travel","sourceDomain":"example.com/path",)"
                  R"("attachments":[{"filename":"a.png","byteCount":10},{}],"savedAt":400.5}])");
  // Boost.JSON compares objects without regard to member order, so this checks keys and values but
  // not how they are sorted.
  EXPECT_EQ(parseText(outcome), expected) << outcome.text;
}

TEST_F(ToolsTest, GetMemory) {
  // Either letter case finds the memory, whatever case it was stored in.
  json::value a = callForValue("get_memory", R"({"memory_id":")" + upper(kTaxReturn) + R"("})");
  // The request used upper case, yet the id comes back in lower case: the lookup ignores letter
  // case and the reply shows what is stored.
  EXPECT_EQ(a, json::parse(R"({"id":"0a1b2c3d-0000-4000-8000-00000000000a",)"
                           R"("title":"Tax Return","category":"Finance","savedAt":100.5})"));
  // The opposite direction: a record stored in upper case is asked for in lower case.
  json::value b = callForValue("get_memory", R"({"memory_id":")" + lower(kTaxReturn2024) + R"("})");
  // ids() expects an array, so the single memory is wrapped in one.
  EXPECT_EQ(ids(json::array{b}), std::vector<std::string>{kTaxReturn2024});
  json::value c =
      callForValue("get_memory", R"({"memory_id":")" + std::string(kReceipts) + R"("})");
  ASSERT_TRUE(c.is_object());
  EXPECT_FALSE(c.as_object().contains("localImagePath"));
  // customKey is not a key the tests treat as special, and it must come through: the view removes
  // named keys and does not keep a fixed set.
  EXPECT_EQ(c.as_object().at("customKey"), "kept");

  // Each case pairs the arguments with the complete message. The id is not trimmed, so one blank
  // in front of a valid id gives the not-found text, while a number in its place counts as no id
  // at all.
  struct Case {
    const char* name;
    std::string arguments;
    std::string text;
  } failures[] = {
      {"locked reads exactly as missing", R"({"memory_id":")" + std::string(kLocked) + R"("})",
       kNotFound},
      {"unknown id", R"({"memory_id":")" + std::string(kUnknown) + R"("})", kNotFound},
      {"not a UUID", R"({"memory_id":"not-a-uuid"})", kNotFound},
      {"blank around the id", R"({"memory_id":" )" + std::string(kReceipts) + R"("})", kNotFound},
      {"id a number", R"({"memory_id":7})", "memory_id is required"},
      {"no id", "{}", "memory_id is required"},
  };
  for (const auto& c : failures) {
    ToolOutcome outcome = call("get_memory", c.arguments);
    // A failing tool still sends an ordinary result with isError set, not a JSON-RPC error, which
    // is why call() can parse these replies as well.
    EXPECT_TRUE(outcome.isError) << c.name;
    EXPECT_EQ(outcome.text, c.text) << c.name;
  }
}

TEST_F(ToolsTest, CreateThenGetAndSearch) {
  // Inside the raw literal \n is a JSON escape, so the server receives a real line feed at the end
  // of the title. Blanks and line feed must both be trimmed for the title to equal "Groceries".
  json::value created =
      callForValue("create_memory", R"({"title":"  Groceries \n","text":" milk and bread ",)"
                                    R"("category":"Home"})");
  ASSERT_TRUE(created.is_object());
  // A reference into created, which therefore has to live as long as note is used.
  const json::object& note = created.as_object();
  // The exact count catches a field that is added or lost without being named in the checks below.
  EXPECT_EQ(note.size(), 34u);
  const std::string id(note.at("id").as_string());
  EXPECT_TRUE(isUpperCaseUuid(id)) << id;
  EXPECT_EQ(note.at("title"), "Groceries");
  // One argument fills two fields: the trimmed text becomes both the summary and the note text.
  EXPECT_EQ(note.at("summary"), "milk and bread");
  EXPECT_EQ(note.at("noteText"), "milk and bread");
  EXPECT_EQ(note.at("category"), "Home");
  EXPECT_EQ(note.at("itemType"), "written_note");
  EXPECT_EQ(note.at("sourceApp"), "MCP");
  EXPECT_EQ(note.at("isLocked"), false);
  // at() throws on a missing key, so this demands that attachments is present with the value null,
  // which is different from being left out.
  EXPECT_TRUE(note.at("attachments").is_null());
  EXPECT_EQ(note.at("tags"), json::array{});
  // Equality of the three times means they come from one reading of the clock, not from one
  // reading per field.
  EXPECT_EQ(note.at("createdAt"), note.at("savedAt"));
  EXPECT_EQ(note.at("updatedAt"), note.at("savedAt"));
  // Hidden from the reply does not mean absent from the record: the export at the end of this test
  // finds deepLink in the stored payload.
  for (const char* key : kExcludedKeys) EXPECT_FALSE(note.contains(key)) << key;

  // The whole value is compared, so create_memory must show a memory just as get_memory does. The
  // lower-case id also shows that new records are found in either letter case.
  EXPECT_EQ(callForValue("get_memory", R"({"memory_id":")" + lower(id) + R"("})"), created);
  // The library also has a list named "groceries". A single result shows that the search covers
  // memories and not lists.
  EXPECT_EQ(callForValue("search_memories", R"({"query":"groceries"})"), json::array{created});

  // A blank category is "Other"; so is none.
  json::value other = callForValue("create_memory", R"({"title":"t","text":"x","category":" "})");
  EXPECT_EQ(other.at("category"), "Other");
  json::value none = callForValue("create_memory", R"({"title":"t","text":"x","category":null})");
  EXPECT_EQ(none.at("category"), "Other");
  // Two calls with the same title and text make two memories; there is no merging of duplicates.
  EXPECT_NE(other.at("id"), none.at("id"));

  // The title is present but empty once trimmed, which gives another message than a missing
  // argument, as the next call shows.
  ToolOutcome blank = call("create_memory", R"({"title":" \n ","text":"x"})");
  EXPECT_TRUE(blank.isError);
  EXPECT_EQ(blank.text, "A title and note text are required.");
  ToolOutcome noText = call("create_memory", R"({"title":"t"})");
  EXPECT_TRUE(noText.isError);
  EXPECT_EQ(noText.text, "title and text are required");

  // The record is named by the same upper-case id as its payload.
  ProcessOutcome exported = exportRecords(folder_);
  // The server is still running, so the new record must already be in the library file and cannot
  // be waiting for the process to end.
  ASSERT_TRUE(exported.exitedWith(0)) << exported.describe();
  bool found = false;
  // The export is walked line by line. The loop header has no step because the body moves start
  // past the line feed it found.
  for (size_t start = 0; start < exported.out.size();) {
    size_t end = exported.out.find('\n', start);
    // A last line without a line feed runs to the end of the output. start then becomes size + 1
    // and the loop ends.
    if (end == std::string::npos) end = exported.out.size();
    json::value record = json::parse(exported.out.substr(start, end - start));
    // The comparison is exact, so a record name in lower case would leave found false.
    if (record.at("recordName") == json::value(id)) {
      found = true;
      EXPECT_EQ(record.at("payload").at("id"), json::value(id));
      EXPECT_TRUE(record.at("payload").as_object().contains("deepLink"));
    }
    start = end + 1;
  }
  EXPECT_TRUE(found) << exported.out;
}

TEST_F(ToolsTest, UpdateThenGet) {
  // Three supported fields are sent together with two unsupported ones. The unsupported ones must
  // be dropped without failing the call or stopping the other changes.
  json::value updated = callForValue(
      "update_memory", R"({"memory_id":")" + lower(kReceipts) +
                           R"(","title":" New title ","tags":["x","y"],"isFavorite":true,)"
                           R"("isLocked":true,"bogus":1})");
  ASSERT_TRUE(updated.is_object());
  const json::object& memory = updated.as_object();
  // An update stores the title with its blanks, unlike create_memory, which trims it.
  EXPECT_EQ(memory.at("title"), " New title ");
  // The stored ["paper"] is replaced as a whole, not extended. The extra parentheses keep the
  // comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(memory.at("tags"), (json::array{"x", "y"}));
  EXPECT_EQ(memory.at("isFavorite"), true);
  EXPECT_EQ(memory.at("noteText"), "my tax return notes");
  EXPECT_EQ(memory.at("customKey"), "kept");
  // C was imported without isLocked, so its absence shows that the request did not add it.
  EXPECT_FALSE(memory.contains("isLocked"));
  EXPECT_FALSE(memory.contains("bogus"));
  EXPECT_FALSE(memory.contains("localImagePath"));
  // 500.5 is the imported value, so a larger one proves the time was renewed. to_number() is used
  // because the new time may be parsed as an integer or as a double.
  EXPECT_GT(memory.at("updatedAt").to_number<double>(), 500.5);

  // Asking again shows that the reply described what was stored and not just the requested change.
  EXPECT_EQ(callForValue("get_memory", R"({"memory_id":")" + std::string(kReceipts) + R"("})"),
            updated);

  // An unsupported field does not count as a change, so isLocked alone gives the same message as
  // no field at all. Values are not converted either: the string "true" is refused for a boolean.
  // A title may have blanks around it, but it may not consist of blanks.
  struct Case {
    const char* name;
    std::string arguments;
    std::string text;
  } failures[] = {
      {"nothing to change", R"({"memory_id":")" + std::string(kReceipts) + R"("})",
       "Provide at least one supported field to change."},
      {"only isLocked", R"({"memory_id":")" + std::string(kReceipts) + R"(","isLocked":false})",
       "Provide at least one supported field to change."},
      {"locked", R"({"memory_id":")" + std::string(kLocked) + R"(","title":"x"})", kNotFound},
      // Told exactly like a locked memory: no caller learns which ids exist.
      {"unknown id", R"({"memory_id":")" + std::string(kUnknown) + R"(","title":"x"})", kNotFound},
      {"not a UUID", R"({"memory_id":"x","title":"x"})", kNotFound},
      {"wrong type", R"({"memory_id":")" + std::string(kReceipts) + R"(","isFavorite":"true"})",
       "The value supplied for isFavorite has the wrong type."},
      {"blank title", R"({"memory_id":")" + std::string(kReceipts) + R"(","title":" "})",
       "A memory title cannot be empty."},
      {"no id", R"({"title":"x"})", "memory_id is required"},
  };
  for (const auto& c : failures) {
    ToolOutcome outcome = call("update_memory", c.arguments);
    EXPECT_TRUE(outcome.isError) << c.name;
    EXPECT_EQ(outcome.text, c.text) << c.name;
  }

  // The excluded key is still stored, only hidden.
  ProcessOutcome exported = exportRecords(folder_);
  ASSERT_TRUE(exported.exitedWith(0)) << exported.describe();
  // This path is the value of C's localImagePath, so finding it shows that writing the record back
  // did not lose the hidden key.
  EXPECT_NE(exported.out.find("/x/c.png"), std::string::npos);
}

TEST_F(ToolsTest, CategoriesAndListsAreSortedForDisplay) {
  ToolOutcome categories = call("list_categories", "{}");
  EXPECT_FALSE(categories.isError);
  // The stored order is beta, Alpha, alpha. The two spellings of alpha are separate categories,
  // both are kept, and the capital comes first.
  EXPECT_EQ(categories.text, "[\n  \"Alpha\",\n  \"alpha\",\n  \"beta\"\n]");

  ToolOutcome lists = call("list_lists", R"({"ignored":true})");
  EXPECT_FALSE(lists.isError);
  // Letter case does not separate the names, or "groceries" would follow both "List" entries.
  // Digits are compared as characters, so "List 10" precedes "List 9". The memoryIDs of L2 are not
  // shown, and neither L3 nor LX appears.
  EXPECT_EQ(lists.text,
            "[\n"
            "  {\n    \"id\" : \"L1\",\n    \"name\" : \"Errands\"\n  },\n"
            "  {\n    \"id\" : \"L2\",\n    \"name\" : \"groceries\"\n  },\n"
            "  {\n    \"id\" : \"L5\",\n    \"name\" : \"List 10\"\n  },\n"
            "  {\n    \"id\" : \"L4\",\n    \"name\" : \"List 9\"\n  }\n"
            "]");
}

// A library file that does not exist is an empty library, and reading it
// creates nothing: not the file, not its folder.
TEST(ToolsEmptyLibraryTest, MissingFileReadsAsEmptyAndStaysMissing) {
  TempFolder folder;
  // The folder not-yet does not exist either, so a server that created missing parents would be
  // noticed.
  const std::filesystem::path library = folder.file("not-yet/library.sqlite3");
  // Five calls go to one process as a single input, the three that list things first and then the
  // two that need a particular memory.
  std::string input =
      toolCallLine(1, "search_memories", R"({"query":""})") +
      toolCallLine(2, "list_categories", "{}") + toolCallLine(3, "list_lists", "{}") +
      toolCallLine(4, "get_memory", R"({"memory_id":")" + std::string(kUnknown) + R"("})") +
      toolCallLine(5, "update_memory",
                   R"({"memory_id":")" + std::string(kUnknown) + R"(","title":"x"})");
  ProcessOutcome outcome =
      runProcess(kServerBinary, {}, programEnvironment(folder.path(), library), input);
  ASSERT_TRUE(outcome.exitedWith(0)) << outcome.describe();
  EXPECT_EQ(outcome.err, "");
  // What follows the id in a reply, shared by the three listing tools. An empty result is written
  // as [] without a line break, unlike a filled one.
  const std::string empty =
      R"(,"jsonrpc":"2.0","result":{"content":[{"text":"[]","type":"text"}],"isError":false}})"
      "\n";
  const std::string notFound = R"(,"jsonrpc":"2.0","result":{"content":[{"text":")" +
                               std::string(kNotFound) + R"(","type":"text"}],"isError":true}})" +
                               "\n";
  // The complete output is compared, so the replies must come in the order of the requests with
  // nothing between them. The update is refused like the read and does not bring a library into
  // being.
  EXPECT_EQ(outcome.out, R"({"id":1)" + empty + R"({"id":2)" + empty + R"({"id":3)" + empty +
                             R"({"id":4)" + notFound + R"({"id":5)" + notFound);
  EXPECT_FALSE(std::filesystem::exists(library.parent_path()));
  // Also rules out a library file placed directly in the test's folder instead of the missing
  // subfolder.
  EXPECT_FALSE(std::filesystem::exists(folder.file("library.sqlite3")));
}

// The server takes its collation from the POSIX locale variables: Swedish
// sorts Ö after Z, the root locale next to O.
TEST(ToolsLocaleTest, CategoryOrderFollowsTheLocaleVariables) {
  TempFolder folder;
  ProcessOutcome imported = importRecords(
      folder, R"({"recordName":"categories","payload":{"categories":["Zebra","\u00d6l","Apfel"]}})"
              "\n");
  ASSERT_TRUE(imported.exitedWith(0)) << imported.describe();
  // \xc3\x96 is Ö in UTF-8. The two expected texts differ only in whether it comes before or after
  // Zebra, so each shows which collation was used.
  const std::string root = "[\n  \"Apfel\",\n  \"\xc3\x96l\",\n  \"Zebra\"\n]";
  const std::string swedish = "[\n  \"Apfel\",\n  \"Zebra\",\n  \"\xc3\x96l\"\n]";
  struct Case {
    const char* name;
    // An entry with std::nullopt is there to take a variable away. POSIX gives LC_ALL precedence
    // over LC_COLLATE, and LC_COLLATE over LANG, so the lower ones can be tested only with LC_ALL
    // out of the way.
    EnvironmentChanges locale;
    std::string expected;
  } cases[] = {
      {"LC_ALL", {{"LC_ALL", "sv_SE.UTF-8"}}, swedish},
      {"LANG alone", {{"LC_ALL", std::nullopt}, {"LANG", "sv_SE.UTF-8"}}, swedish},
      {"LC_COLLATE before LANG",
       {{"LC_ALL", std::nullopt}, {"LANG", "C"}, {"LC_COLLATE", "sv_SE.UTF-8"}},
       swedish},
      {"LC_ALL before LANG", {{"LC_ALL", "C.UTF-8"}, {"LANG", "sv_SE.UTF-8"}}, root},
      {"nothing set", {{"LC_ALL", std::nullopt}}, root},
  };
  for (const auto& c : cases) {
    EnvironmentChanges env = programEnvironment(folder.path(), libraryFile(folder));
    // The case's own settings go behind the base entries. In front of them, a base entry for the
    // same variable would come later in the list.
    env.insert(env.end(), c.locale.begin(), c.locale.end());
    // A process gets its environment when it starts, so each case needs a server of its own.
    ProcessOutcome outcome =
        runProcess(kServerBinary, {}, env, toolCallLine(1, "list_categories", "{}"));
    ASSERT_TRUE(outcome.exitedWith(0)) << c.name << ": " << outcome.describe();
    EXPECT_EQ(outcome.err, "") << c.name;
    std::string line = outcome.out;
    // The captured output still has its line feed, which parseToolReply() would take for a wrong
    // ending.
    if (line.ends_with('\n')) line.pop_back();
    ToolOutcome result = parseToolReply(line, 1);
    EXPECT_FALSE(result.isError) << c.name;
    EXPECT_EQ(result.text, c.expected) << c.name;
  }
}

// Numbers keep their exact value on every road through the server, and an
// update leaves every byte it was not asked to change.
class ToolsNumbersTest : public ::testing::Test {
 protected:
  // One tool call on a fresh server; the tool result, its envelope checked.
  ToolOutcome callOnce(std::string_view tool, std::string_view argumentsJson) {
    // The process always gets a single request, so the id is always 1. An update made by one call
    // reaches the next only through the library file.
    ProcessOutcome outcome = runServer(folder_, toolCallLine(1, tool, argumentsJson));
    EXPECT_TRUE(outcome.exitedWith(0)) << outcome.describe();
    EXPECT_EQ(outcome.err, "");
    std::string line = outcome.out;
    // Without the line feed the reply is missing or cut short, and there is nothing to parse.
    if (!line.ends_with('\n')) {
      ADD_FAILURE() << "no reply to " << tool << " " << argumentsJson << ": " << line;
      return {};
    }
    line.pop_back();
    return parseToolReply(line, 1);
  }

  // The stored payload bytes of `recordName`, as `orvane-library export`
  // shows them.
  std::string exportedPayload(std::string_view recordName) {
    ProcessOutcome exported = exportRecords(folder_);
    EXPECT_TRUE(exported.exitedWith(0)) << exported.describe();
    for (size_t start = 0; start < exported.out.size();) {
      size_t end = exported.out.find('\n', start);
      if (end == std::string::npos) end = exported.out.size();
      json::value record = json::parse(exported.out.substr(start, end - start));
      // Moved on before the comparison, because the continue below would otherwise read the same
      // line for ever.
      start = end + 1;
      if (record.at("recordName") != json::value(recordName)) continue;
      // Text that is not written compactly comes as "payloadText", byte
      // for byte.
      const json::value* text = record.as_object().if_contains("payloadText");
      if (text != nullptr && text->is_string()) return std::string(text->as_string());
      ADD_FAILURE() << "no payloadText: " << exported.out.substr(0, 500);
      return {};
    }
    ADD_FAILURE() << "record " << recordName << " not exported";
    return {};
  }

  TempFolder folder_;
};

TEST_F(ToolsNumbersTest, UpdateKeepsEveryByteItDoesNotChange) {
  const std::string id = "0A1B2C3D-0000-4000-8000-0000000000B1";
  // The layout is irregular on purpose: blanks around colons, a tab, a CRLF, an escaped letter,
  // 1.0 and 1E5, and numbers too long for 64 bits or a double. Parsing this and writing it out
  // again would change it somewhere.
  const std::string before = "{ \"id\" : \"" + id +
                             "\",\n  \"title\":\"Old\" , \"big\" : 12345678901234567890123,\n"
                             "\t\"n\": [99999999999999999999, 123456789012345678901.5, 1.0, 1E5],"
                             "\r\n  \"s\" : \"\\u00e9\", \"createdAt\":800000000.0,"
                             " \"updatedAt\": 1.0 }";
  std::string line = R"({"recordName":")" + id + R"(","payloadText":)";
  // Serialising the text as a JSON string quotes and escapes it, so the import receives the
  // payload's bytes and not a value to format anew.
  line += json::serialize(json::value(before));
  line += "}\n";
  ProcessOutcome imported = importRecords(folder_, line);
  ASSERT_TRUE(imported.exitedWith(0)) << imported.describe();
  // Establishes that the import kept the bytes; without this a later difference could not be
  // blamed on the update.
  ASSERT_EQ(exportedPayload(id), before);

  ToolOutcome updated =
      callOnce("update_memory", R"({"memory_id":")" + id + R"(","title":"New \u2713"})");
  ASSERT_FALSE(updated.isError) << updated.text;
  // The new time, as the model view writes it.
  const std::string marker = "\"updatedAt\" : ";
  size_t at = updated.text.find(marker);
  ASSERT_NE(at, std::string::npos) << updated.text;
  at += marker.size();
  // The new time cannot be known beforehand, so it is taken from the reply and put into both
  // expected texts. updatedAt sorts last among the keys, so no comma follows it on its line.
  const std::string now = updated.text.substr(at, updated.text.find('\n', at) - at);
  ASSERT_FALSE(now.empty());
  // Digits and a point only: this rules out an exponent or a stray comma, which would otherwise be
  // copied into the expected texts unnoticed.
  ASSERT_EQ(now.find_first_not_of("0123456789."), std::string::npos) << now;

  // The model view: every number with its value, in the plain form.
  EXPECT_EQ(updated.text,
            "{\n"
            "  \"big\" : 12345678901234567890123,\n"
            "  \"createdAt\" : 800000000,\n"
            "  \"id\" : \"" +
                id +
                "\",\n"
                "  \"n\" : [\n"
                "    99999999999999999999,\n"
                "    123456789012345678901.5,\n"
                "    1,\n"
                "    100000\n"
                "  ],\n"
                "  \"s\" : \"\xC3\xA9\",\n"
                "  \"title\" : \"New \xE2\x9C\x93\",\n"
                "  \"updatedAt\" : " +
                now +
                "\n"
                "}");
  // The stored text: only the title and "updatedAt" changed, byte for byte.
  EXPECT_EQ(exportedPayload(id),
            "{ \"id\" : \"" + id +
                "\",\n  \"title\":\"New \xE2\x9C\x93\" , \"big\" : 12345678901234567890123,\n"
                "\t\"n\": [99999999999999999999, 123456789012345678901.5, 1.0, 1E5],"
                "\r\n  \"s\" : \"\\u00e9\", \"createdAt\":800000000.0,"
                " \"updatedAt\": " +
                now + " }");
}

TEST_F(ToolsNumbersTest, SearchLimitGoesByExactValue) {
  std::string lines;
  // 25 is above the default of 20 and below the maximum of 100, so the number of results tells
  // whether a limit was accepted, ignored or clamped.
  for (int i = 0; i < 25; ++i) {
    // 36 characters and the terminating null. %012d fills the last group, so i = 7 ends in
    // 000000000007.
    char id[37];
    std::snprintf(id, sizeof id, "0A1B2C3D-0000-4000-8000-%012d", i);
    lines += std::string(R"({"recordName":")") + id + R"(","payload":{"id":")" + id +
             R"(","title":"t","savedAt":)" + std::to_string(i) + "}}\n";
  }
  ProcessOutcome imported = importRecords(folder_, lines);
  ASSERT_TRUE(imported.exitedWith(0)) << imported.describe();
  struct Case {
    // Kept as text so that the digits reach the server untouched. A C++ double would already have
    // turned 2.0000000000000001 into 2.
    const char* limit;
    // 25 means the limit was large and became 100, and 20 means it was unusable and the default
    // applied. The lowest 64-bit integer is still a valid number and is raised to 1, while one
    // less is out of range and gives 20.
    size_t results;
  } cases[] = {
      {"9223372036854775807.0", 25},  // whole and in range: 100 after the clamp
      {"9223372036854775807", 25},
      {"2.0", 2},
      {"2.0000000000000001", 20},  // not whole
      {"1e-400", 20},
      {"-9223372036854775809", 20},  // beyond 64 bits
      {"-9223372036854775808", 1},
      {"1e400", 20},
      {"1E1", 10},
  };
  for (const auto& c : cases) {
    ToolOutcome found = callOnce("search_memories", std::string(R"({"limit":)") + c.limit + "}");
    ASSERT_FALSE(found.isError) << c.limit << ": " << found.text;
    json::value results = parseText(found);
    ASSERT_TRUE(results.is_array()) << c.limit;
    EXPECT_EQ(results.as_array().size(), c.results) << c.limit;
  }
}

// A stored 800000000.0 is shown as 800000000, numbers a double cannot hold
// exactly as they were stored, in every tool that shows a memory.
TEST_F(ToolsNumbersTest, ShownNumbersKeepTheirValue) {
  const std::string id = "0A1B2C3D-0000-4000-8000-0000000000B2";
  ProcessOutcome imported = importRecords(
      folder_, R"({"recordName":")" + id + R"(","payload":{"id":")" + id +
                   R"(","title":"Dates","savedAt":800000000.0,"createdAt":7.5e-7,)"
                   R"("x":[1e21,-0.0,99999999999999999999,2.0000000000000001,1e400,-1e-400]}})"
                   "\n");
  ASSERT_TRUE(imported.exitedWith(0)) << imported.describe();
  // Keys are sorted and a plain double takes its short form: 1e21 becomes 1e+21 and -0.0 becomes
  // 0. The last four array entries would change or overflow as doubles, so their stored digits are
  // shown.
  const std::string expected =
      "{\n"
      "  \"createdAt\" : 7.5e-7,\n"
      "  \"id\" : \"" +
      id +
      "\",\n"
      "  \"savedAt\" : 800000000,\n"
      "  \"title\" : \"Dates\",\n"
      "  \"x\" : [\n"
      "    1e+21,\n"
      "    0,\n"
      "    99999999999999999999,\n"
      "    2.0000000000000001,\n"
      "    1e400,\n"
      "    -1e-400\n"
      "  ]\n"
      "}";
  ToolOutcome got = callOnce("get_memory", R"({"memory_id":")" + id + R"("})");
  EXPECT_FALSE(got.isError);
  EXPECT_EQ(got.text, expected);
  ToolOutcome found = callOnce("search_memories", R"({"query":"dates"})");
  EXPECT_FALSE(found.isError);
  // A search result is an array, so the same object appears one level deeper. Two blanks go in
  // front of the first line and after each line feed; expected ends without a line feed, so no
  // blanks trail behind it.
  std::string indented = "  ";
  for (char c : expected) {
    indented += c;
    if (c == '\n') indented += "  ";
  }
  EXPECT_EQ(found.text, "[\n" + indented + "\n]");
}

}  // namespace
}  // namespace orvane::e2e

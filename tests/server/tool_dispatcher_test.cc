/*
 * Checks tools/call from its raw parameters to the reply, over a real store kept in memory. A
 * missing or unknown tool name gives a JSON-RPC error, while bad arguments and store failures give
 * a normal result with isError set. The store is created only when a call first needs it, so a
 * null store_ proves that a call was turned away earlier. Records go into storage_, and the store
 * reaches them through db_, where faults can be set and calls counted.
 */
#include "server/tool_dispatcher.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <memory>
#include <new>

#include "cloud/fault_injecting_record_database.h"
#include "cloud/library_zone.h"
#include "cloud/memory_record_database.h"
#include "common/json_writer.h"

namespace orvane::server {
namespace {

class ToolDispatcherTest : public ::testing::Test {
 protected:
  ToolDispatcherTest()
      : tools_([this]() -> store::CloudKitMemoryStore& {
          // Created on first use and then reused, so later calls in a test see what earlier ones
          // stored.
          if (!store_) store_ = std::make_unique<store::CloudKitMemoryStore>(db_, locale_);
          return *store_;
        }) {}

  void addMemories(int count) {
    for (int i = 0; i < count; ++i) {
      // Room for the 36 characters of a UUID and the closing zero: the fixed part has 24 and the
      // padded number 12, so 7 ends in 000000000007.
      char id[37];
      std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
      // Put straight into storage_, so seeding needs no store and passes by the fault layer.
      storage_.putRecord(cloud::Record{{id, {cloud::kLibraryZoneName}},
                                       cloud::kMemoryRecordType,
                                       std::string(R"({"id":")") + id + R"(","title":"n"})",
                                       {},
                                       {}});
    }
  }

  // The reply to tools/call with `params`, as wire text.
  std::string call(const std::string& params) {
    auto reply = tools_.callTool(9, boost::json::parse(params).as_object());
    return json::write(reply, json::Style::wire).value();
  }

  // The tool result of a successful reply.
  boost::json::object result(const std::string& params) {
    // at() throws if the reply holds "error" in place of "result", so this suits tool errors but
    // not JSON-RPC errors.
    auto reply = tools_.callTool(9, boost::json::parse(params).as_object());
    return reply.at("result").as_object();
  }

  std::string resultText(const std::string& params) {
    return std::string(result(params).at("content").at(0).at("text").as_string());
  }

  std::size_t searchCount(const std::string& arguments) {
    auto r = result(R"({"name":"search_memories","arguments":)" + arguments + "}");
    EXPECT_EQ(r.at("isError"), false) << arguments;
    // The tool's text is itself JSON, so it is parsed a second time to count the memories found.
    return boost::json::parse(r.at("content").at(0).at("text").as_string()).as_array().size();
  }

  cloud::MemoryRecordDatabase storage_;
  // Wraps storage_, and the store is in turn built over this, so the declaration order of these
  // members matters for both construction and destruction.
  cloud::FaultInjectingRecordDatabase db_{storage_};
  text::TextLocale locale_ = text::TextLocale::root();
  std::unique_ptr<store::CloudKitMemoryStore> store_;
  ToolDispatcher tools_;
};

TEST_F(ToolDispatcherTest, NameErrorsAreJsonRpcErrors) {
  struct Case {
    const char* params;
    const char* reply;
  } cases[] = {
      {"{}", R"({"error":{"code":-32602,"message":"Missing tool name"},"id":9,"jsonrpc":"2.0"})"},
      {R"({"name":7})",
       R"({"error":{"code":-32602,"message":"Missing tool name"},"id":9,"jsonrpc":"2.0"})"},
      {R"({"name":null,"arguments":{}})",
       R"({"error":{"code":-32602,"message":"Missing tool name"},"id":9,"jsonrpc":"2.0"})"},
      {R"({"name":"Search_memories"})",
       R"({"error":{"code":-32602,"message":"Unknown tool: Search_memories"},"id":9,"jsonrpc":"2.0"})"},
      {R"({"name":""})",
       R"({"error":{"code":-32602,"message":"Unknown tool: "},"id":9,"jsonrpc":"2.0"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.params), c.reply) << c.params;
  // Not one of these calls got as far as asking for the store.
  EXPECT_EQ(store_, nullptr);
}

TEST_F(ToolDispatcherTest, ArgumentErrorsAreToolResultsAndCreateNoStore) {
  struct Case {
    const char* params;
    const char* text;
  } cases[] = {
      {R"({"name":"get_memory"})", "memory_id is required"},
      {R"({"name":"get_memory","arguments":{"memory_id":5}})", "memory_id is required"},
      {R"({"name":"get_memory","arguments":"x"})", "memory_id is required"},
      {R"({"name":"update_memory","arguments":{"memory_id":null,"title":"t"}})",
       "memory_id is required"},
      {R"({"name":"create_memory","arguments":{"title":"t"}})", "title and text are required"},
      {R"({"name":"create_memory","arguments":{"text":"t"}})", "title and text are required"},
      {R"({"name":"create_memory","arguments":{"title":1,"text":"t"}})",
       "title and text are required"},
  };
  // Wrong types count as missing, and arguments that are not an object count as none. The request
  // id is still echoed, and the error sits inside "result".
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.params),
              std::string(R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":")") + c.text +
                  R"(","type":"text"}],"isError":true}})")
        << c.params;
  }
  EXPECT_EQ(store_, nullptr);
  EXPECT_EQ(db_.calls().total(), 0);
}

TEST_F(ToolDispatcherTest, SearchLimit) {
  // More than the highest limit of 100, so a count of 100 shows the cap at work and not the end of
  // the data.
  addMemories(120);
  // Whole numbers that fit a signed 64-bit integer are clamped to 1 through 100: -3 gives 1, 500
  // gives 100, and 7.0 counts as 7. Fractions, other types and larger numbers fall back to 20. So
  // the lowest 64-bit value still clamps to 1, while 18446744073709551615 does not fit and gives
  // 20.
  struct Case {
    const char* arguments;
    std::size_t count;
  } cases[] = {
      {"{}", 20},
      {R"({"limit":0})", 1},
      {R"({"limit":-3})", 1},
      {R"({"limit":500})", 100},
      {R"({"limit":7})", 7},
      {R"({"limit":7.0})", 7},
      {R"({"limit":7.5})", 20},
      {R"({"limit":"7"})", 20},
      {R"({"limit":true})", 20},
      {R"({"limit":null})", 20},
      {R"({"limit":1e300})", 20},  // whole, but beyond 64 bits
      {R"({"limit":-9223372036854775808})", 1},
      {R"({"limit":18446744073709551615})", 20},
  };
  for (const auto& c : cases) EXPECT_EQ(searchCount(c.arguments), c.count) << c.arguments;
}

TEST_F(ToolDispatcherTest, SearchArgumentsOfOtherTypes) {
  addMemories(3);
  // A query that is not a string searches with the empty query.
  EXPECT_EQ(searchCount(R"({"query":5})"), 3u);
  EXPECT_EQ(searchCount(R"({"query":"zzz"})"), 0u);
  // A category that is not a string means no category.
  EXPECT_EQ(searchCount(R"({"category":5})"), 3u);
  // An empty string is still a string, so it is applied as a category and matches none of the
  // memories, unlike the number above.
  EXPECT_EQ(searchCount(R"({"category":""})"), 0u);
  // Arguments that are not an object count as none.
  auto r = result(R"({"name":"search_memories","arguments":[1]})");
  EXPECT_EQ(r.at("isError"), false);
}

TEST_F(ToolDispatcherTest, CreateDefaultsTheCategory) {
  // The fragments cover a category that is absent, null and of the wrong type; all three end up as
  // "Other".
  for (const char* category : {"", R"(,"category":null)", R"(,"category":3)"}) {
    auto text =
        resultText(std::string(R"({"name":"create_memory","arguments":{"title":"t","text":"x")") +
                   category + "}}");
    EXPECT_EQ(boost::json::parse(text).at("category"), "Other") << category;
  }
}

TEST_F(ToolDispatcherTest, ResultsArePrettySortedJson) {
  storage_.putRecord(cloud::Record{{"categories", {cloud::kLibraryZoneName}},
                                   "Categories",
                                   R"({"categories":["b/c","a"]})",
                                   {},
                                   {}});
  // The stored order is b/c, a, but the result is sorted. The slash is not escaped, and each level
  // is indented by two spaces.
  EXPECT_EQ(resultText(R"({"name":"list_categories"})"), "[\n  \"a\",\n  \"b/c\"\n]");
  // With no lists stored the result is an empty array, and an argument the tool does not know is
  // ignored.
  EXPECT_EQ(resultText(R"({"name":"list_lists","arguments":{"ignored":1}})"), "[]");
}

TEST_F(ToolDispatcherTest, StoreErrorsAreToolResults) {
  auto r = result(R"({"name":"get_memory","arguments":{"memory_id":"nope"}})");
  EXPECT_EQ(r.at("isError"), true);
  EXPECT_EQ(r.at("content").at(0).at("text"),
            "That unlocked memory was not found in the synced Orvane library.");
  EXPECT_NE(store_, nullptr);  // the call got past its argument checks

  // Set after the store exists, so the failure arises inside a working store, and its message
  // becomes the text of the tool result.
  db_.setAccountStatusError(
      cloud::CloudError{cloud::ErrorCode::badDatabase, "Library unreadable."});
  EXPECT_EQ(resultText(R"({"name":"list_lists"})"), "Library unreadable.");
}

// Texts that reach a reply are UTF-8 whatever bytes an error quoted (a file
// name, a message of a damaged file).
TEST_F(ToolDispatcherTest, ErrorTextsAreRepairedToUtf8) {
  db_.setAccountStatusError(
      cloud::CloudError{cloud::ErrorCode::badContainer, "Could not open /data/\xff\xfe/lib."});
  // Each of the two invalid bytes is replaced by its own U+FFFD, which is EF BF BD in UTF-8; the
  // valid text around them is kept.
  EXPECT_EQ(resultText(R"({"name":"list_lists"})"),
            "Could not open /data/\xEF\xBF\xBD\xEF\xBF\xBD/lib.");
  // A lead byte cut off from its continuation becomes a single replacement character.
  EXPECT_EQ(toolResult("caf\xc3", true).at("content").at(0).at("text"), "caf\xEF\xBF\xBD");
}

// Memory running out during a call gives a small tool error; the next call
// is served as usual.
TEST_F(ToolDispatcherTest, CallThatRunsOutOfMemoryIsAToolError) {
  bool exhausted = true;
  // A separate dispatcher whose provider can be made to fail. It captures the flag by reference,
  // so clearing it below changes the next call.
  ToolDispatcher tools([&]() -> store::CloudKitMemoryStore& {
    if (exhausted) throw std::bad_alloc();
    if (!store_) store_ = std::make_unique<store::CloudKitMemoryStore>(db_, locale_);
    return *store_;
  });
  auto params = boost::json::parse(R"({"name":"list_lists"})").as_object();
  auto reply = tools.callTool(9, params);
  // The reply still carries the request id, so the client can match the failure to its call.
  EXPECT_EQ(json::write(reply, json::Style::wire).value(),
            R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":")" +
                std::string(kResultTooLargeForMemory) + R"(","type":"text"}],"isError":true}})");
  exhausted = false;
  // The same dispatcher and parameters now succeed, which shows that the failed call left nothing
  // broken behind.
  EXPECT_EQ(tools.callTool(9, params).at("result").at("isError"), false);
}

TEST_F(ToolDispatcherTest, UpdateReceivesTheWholeArgumentObject) {
  auto created = boost::json::parse(
      resultText(R"({"name":"create_memory","arguments":{"title":"t","text":"x"}})"));
  // The store chose this id, so the update has to take it from the create result.
  std::string id(created.at("id").as_string());
  auto text = resultText(R"({"name":"update_memory","arguments":{"memory_id":")" + id +
                         R"(","isFavorite":true,"bogus":1}})");
  auto updated = boost::json::parse(text);
  EXPECT_EQ(updated.at("isFavorite"), true);
  // A field the store does not know is dropped without an error, while isFavorite from the same
  // call is applied.
  EXPECT_FALSE(updated.as_object().contains("bogus"));
}

}  // namespace
}  // namespace orvane::server

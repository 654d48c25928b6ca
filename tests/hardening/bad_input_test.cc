// Hostile input through the real binary: lines of hundreds of megabytes,
// nesting far beyond the parser's limit, every kind of invalid UTF-8 and
// escape, ids of every JSON type, arguments of every wrong type. The server
// never crashes or hangs, every line it writes is one JSON-RPC object, and
// the request after the bad one is answered.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "tests/hardening/library_files.h"
#include "tests/support/orvane_binaries.h"

namespace orvane::hardening {
namespace {

using testing::ChildProcess;
using testing::kServerBinary;
using testing::ProcessOutcome;
using testing::programOptions;
using testing::TempFolder;

// The UTF-8 form of U+FFFD, the replacement character. The repair test looks for it in replies to
// see that bad bytes were replaced and not passed through or silently removed.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// GoogleTest builds a new fixture for each test, so each one gets its own folder, library and
// server process. Within a test the same process takes all the input, so damage done by one bad
// line would show in the exchanges after it.
class BadInputTest : public ::testing::Test {
 protected:
  BadInputTest()
      : server_(kServerBinary, programOptions(folder_.path(), folder_.file("library.sqlite3"))) {}

  // Runs after the test body. finish() gives the process's end: the exit code must be 0, stderr
  // empty, and no output may remain beyond what sync() has read. A surplus reply written after the
  // last ping's is therefore caught here.
  void TearDown() override {
    ProcessOutcome end = server_.finish();
    EXPECT_TRUE(end.exitedWith(0)) << end.describe();
    EXPECT_TRUE(end.err.empty()) << end.err.substr(0, 2000);
    EXPECT_TRUE(end.out.empty()) << "output after the last line: " << end.out.substr(0, 200);
  }

  // Sends `bytes` (ending with a line feed), then a ping, and returns the
  // replies that came before the ping's. Every line must be one JSON-RPC
  // object in valid UTF-8.
  std::vector<boost::json::object> exchange(std::string_view bytes) {
    // With empty input nothing is written and the call is just a sync().
    if (!bytes.empty()) {
      EXPECT_TRUE(server_.write(bytes));
    }
    return sync();
  }

  // Uses a ping as a barrier. Lines are collected until the ping's reply arrives, so an empty
  // result shows that the earlier input got no answer, without waiting on a timeout. This relies
  // on replies coming in the order of the requests.
  std::vector<boost::json::object> sync() {
    // The number goes up before use, so the first id is "sync-1". A new id each time keeps a late
    // ping reply from being taken for the current one. Test requests must not use ids of this
    // form.
    const std::string syncId = "sync-" + std::to_string(++syncs_);
    EXPECT_TRUE(server_.write(R"({"jsonrpc":"2.0","id":")" + syncId +
                              R"(","method":"ping"})"
                              "\n"));
    std::vector<boost::json::object> replies;
    for (;;) {
      auto line = server_.readLine();
      if (!line) {
        // ADD_FAILURE records the failure and lets the function go on to return a value; the
        // ASSERT macros can't be used here because they need a void function.
        ADD_FAILURE() << "the server stopped answering (crash or hang) before " << syncId;
        return replies;
      }
      EXPECT_TRUE(text::isValidUtf8(*line)) << "a reply is not valid UTF-8";
      auto reply = parseReply(*line);
      if (!reply) {
        ADD_FAILURE() << "a reply line is not a JSON object: " << line->substr(0, 300);
        // Reading goes on after a bad line, so that this ping's reply is still consumed and the
        // next exchange starts in step.
        continue;
      }
      // A missing "jsonrpc" member is compared as JSON null, which fails the check with the line
      // printed instead of throwing from at().
      EXPECT_EQ(reply->if_contains("jsonrpc") ? reply->at("jsonrpc") : nullptr, "2.0")
          << line->substr(0, 300);
      if (reply->at("id") == boost::json::value(syncId)) {
        EXPECT_EQ(reply->at("result"), boost::json::object{});
        return replies;
      }
      replies.push_back(std::move(*reply));
    }
  }

  // Writes `count` copies of `piece` without building them in one string.
  void stream(std::string_view piece, std::size_t count) {
    // The chunk is filled with whole copies until it reaches 1 MiB. For the 5-byte "note " that is
    // 209,716 copies, or 1,048,580 bytes, so 60,000,000 copies take 286 full writes and one of
    // 21,224 copies. `piece` must not be empty, or the filling loop would never end.
    std::string chunk;
    while (chunk.size() < (1 << 20)) chunk += piece;
    std::size_t perChunk = chunk.size() / piece.size();
    while (count > 0) {
      std::size_t n = std::min(count, perChunk);
      // The cut falls on a multiple of the piece's size, so the last write never splits a copy
      // such as an escape sequence.
      ASSERT_TRUE(server_.write(std::string_view(chunk).substr(0, n * piece.size())));
      count -= n;
    }
  }

  // Must stay declared before server_: members are initialized in this order, and the server's
  // options are built from this folder's paths. Destruction runs the other way, so the folder
  // outlives the process object.
  TempFolder folder_;
  ChildProcess server_;
  int syncs_ = 0;
};

TEST_F(BadInputTest, LineOfThreeHundredMegabytesIsAnswered) {
  // Leaves the "text" string open, so the streamed copies become its content. The later write
  // closes the string and the three objects: arguments, params and the message.
  ASSERT_TRUE(server_.write(
      R"({"jsonrpc":"2.0","id":"huge","method":"tools/call","params":{"name":"create_memory","arguments":{"title":"Big","text":")"));
  stream("note ", 60 * 1000 * 1000);  // 300 MB
  ASSERT_TRUE(server_.write("\"}}}\n"));
  auto replies = sync();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].at("id"), "huge");
  // The refusal is expected as a tool result marked isError, not as a JSON-RPC error. The title
  // "Big" is well within its limit; the text's length alone causes it, and the message names both
  // limits.
  auto outcome = toolOutcome(replies[0]);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->isError);
  EXPECT_EQ(outcome->text,
            "The title must be 240 characters or fewer and note text must be 100,000 characters "
            "or fewer.");
}

TEST_F(BadInputTest, HugeUnusableLinesAreDropped) {
  // 50 MB that never becomes JSON, then 50 MB of one unterminated string.
  stream("garbage ", 6 * 1000 * 1000);
  // The leading line feed ends the garbage line. The next line has an id and a method before its
  // string is left open, yet it must get no reply, since the line as a whole doesn't parse.
  ASSERT_TRUE(server_.write("\n{\"id\":1,\"method\":\"ping\",\"params\":\""));
  stream("\\u00e9", 8 * 1000 * 1000);
  ASSERT_TRUE(server_.write("\n"));
  EXPECT_TRUE(sync().empty());
}

TEST_F(BadInputTest, NestingBeyondTheLimitIsDroppedAndWithinItIsAnswered) {
  const std::size_t kMillion = 1000 * 1000;
  std::string opens(kMillion, '[');
  std::string objects;
  // Each copy is 5 bytes and opens one object, so this is a million bytes nested 200,000 deep.
  for (std::size_t i = 0; i < kMillion / 5; ++i) objects += "{\"a\":";
  // The closed array and the "id" case are well-formed JSON, so depth alone is the reason to drop
  // them. The others are also cut short. In "params" and "arguments" the id comes before the deep
  // part, and still no reply may be sent.
  struct Case {
    std::string name;
    std::string line;
  } dropped[] = {
      {"a million [", opens + "\n"},
      {"a million [ closed", opens + std::string(kMillion, ']') + "\n"},
      {"objects", objects + "\n"},
      {"params", R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" + opens + "\n"},
      {"id",
       R"({"jsonrpc":"2.0","method":"ping","id":)" + opens + std::string(kMillion, ']') + "}\n"},
      {"arguments",
       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"search_memories","arguments":{"query":)" +
           opens + "\n"},
  };
  for (const auto& c : dropped) {
    EXPECT_TRUE(exchange(c.line).empty()) << c.name;
  }

  // Deep, but within the parser's limit: answered, the id carried whole.
  std::string deepId = std::string(500, '[') + "7" + std::string(500, ']');
  auto replies = exchange(R"({"jsonrpc":"2.0","method":"ping","id":)" + deepId + "}\n");
  ASSERT_EQ(replies.size(), 1u);
  // Boost.JSON's default max_depth is 32, too small for the 500 nested arrays of the expected id,
  // so the test's own parse needs a higher limit.
  boost::json::parse_options deep;
  deep.max_depth = 1000;
  EXPECT_EQ(replies[0].at("id"), boost::json::parse(deepId, {}, deep));
  std::string deepArgument;
  // Builds 500 nested objects around the number 1. With the message, params and arguments objects
  // around them, the line is 503 levels deep. The search must succeed even though "category" is
  // not a string.
  for (int i = 0; i < 500; ++i) deepArgument += "{\"a\":";
  deepArgument += "1" + std::string(500, '}');
  replies = exchange(
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"search_memories","arguments":{"query":"x","category":)" +
      deepArgument + "}}}\n");
  ASSERT_EQ(replies.size(), 1u);
  auto outcome = toolOutcome(replies[0]);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->isError) << outcome->text;
}

TEST_F(BadInputTest, InvalidUtf8IsRepairedEverywhere) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"lone continuation", "\x80"},
      {"last continuation", "\xBF"},
      {"overlong slash", "\xC0\xAF"},
      {"overlong two bytes", "\xC1\xBF"},
      {"overlong three bytes", "\xE0\x80\xAF"},
      {"overlong four bytes", "\xF0\x80\x80\xAF"},
      {"encoded high surrogate", "\xED\xA0\x80"},
      {"encoded low surrogate", "\xED\xBF\xBF"},
      {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
      {"five-byte lead", "\xF8\x88\x80\x80\x80"},
      {"F5 lead", "\xF5\x80\x80\x80"},
      {"FE", "\xFE"},
      {"FF", "\xFF"},
      {"truncated two", "\xC3"},
      {"truncated three", "\xE2\x82"},
      {"truncated four", "\xF0\x9F\x98"},
      {"lead then ASCII", "\xE2x"},
      {"many bad bytes", std::string(200, '\xFF')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In a string: the line is repaired, then handled.
    auto replies = exchange(R"({"jsonrpc":"2.0","method":"ping","id":"a)" + c.bytes + "b\"}\n");
    ASSERT_EQ(replies.size(), 1u);
    const auto& id = replies[0].at("id");
    ASSERT_TRUE(id.is_string());
    // The neighbours of the bad bytes must survive: a repair that took the "b" after a truncated
    // sequence as part of it would fail here.
    EXPECT_TRUE(id.get_string().starts_with("a") && id.get_string().ends_with("b"));
    EXPECT_NE(std::string_view(id.get_string()).find(kReplacement), std::string_view::npos);

    // Here the closing quote follows the bad bytes directly. If repair swallowed it after a
    // truncated lead such as E2 82, the string would not end and the line would be lost.
    replies = exchange(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"create_memory","arguments":{"title":"T)" +
        c.bytes +
        R"(","text":"x"}}})"
        "\n");
    ASSERT_EQ(replies.size(), 1u);
    auto outcome = toolOutcome(replies[0]);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->isError) << outcome->text;
    // The tool's text is itself a JSON document holding the created memory's title. `auto` takes
    // the string by value, so it outlives the temporary document.
    auto title = boost::json::parse(outcome->text).at("title").as_string();
    EXPECT_NE(std::string_view(title).find(kReplacement), std::string_view::npos);

    // Outside a string: still not JSON after repair, so dropped.
    EXPECT_TRUE(exchange(R"({"jsonrpc":"2.0","id":2,"method":"ping")" + c.bytes + "}\n").empty());
  }
  // A raw control character inside a string is not JSON.
  EXPECT_TRUE(
      exchange(std::string(R"({"id":3,"method":"ping","x":"a)") + '\0' + "\x01\"}\n").empty());
}

TEST_F(BadInputTest, EscapesValidAndInvalid) {
  struct Case {
    const char* escape;
    // Where this is set, the surrogate pair is combined: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = U+1F600, in UTF-8 F0 9F 98 80. DBFF DFFF gives U+10FFFF, the last code point.
    const char* decoded;  // nothing: the escape is not valid JSON
  } cases[] = {
      {R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},
      {R"(\udbff\udfff)", "\xF4\x8F\xBF\xBF"},
      {R"(\u0000)", nullptr},  // decoded to NUL: checked below
      {R"(\u00e9\/\"\\\b\f\n\r\t)", "\xC3\xA9/\"\\\b\f\n\r\t"},
      {R"(\ud800)", nullptr},
      {R"(\udc00)", nullptr},
      {R"(\ud800\u0041)", nullptr},
      {R"(\ud800\ud800)", nullptr},
      {R"(\udc00\ud800)", nullptr},
      {R"(\u12)", nullptr},
      {R"(\uZZZZ)", nullptr},
      {R"(\x41)", nullptr},
      {R"(\')", nullptr},
      {R"(\U0041)", nullptr},
      {"\\", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escape);
    // The escape stands between "<" and ">", so the lone backslash case becomes the invalid escape
    // \> and doesn't escape the closing quote.
    auto replies =
        exchange(std::string(R"({"jsonrpc":"2.0","method":"ping","id":"<)") + c.escape + ">\"}\n");
    if (c.decoded != nullptr) {
      ASSERT_EQ(replies.size(), 1u);
      EXPECT_EQ(replies[0].at("id"), boost::json::value(std::string("<") + c.decoded + ">"));
    }
    // Accepted or dropped, whatever is written is one valid line (checked by
    // exchange) and a string id stays a string.
    for (const auto& reply : replies) EXPECT_TRUE(reply.at("id").is_string());
  }
  auto replies = exchange(R"({"jsonrpc":"2.0","method":"ping","id":"a\u0000b"})"
                          "\n");
  ASSERT_EQ(replies.size(), 1u);
  // The length 3 is given because a string built from the bare literal would stop at the NUL and
  // hold only "a".
  EXPECT_EQ(replies[0].at("id"), boost::json::value(std::string("a\0b", 3)));
}

TEST_F(BadInputTest, IdsOfEveryTypeComeBackUnchanged) {
  const char* ids[] = {
      R"("s")",
      R"("")",
      "0",
      "-1",
      "1.5",
      "-0.0",
      "1e308",
      "-1e-300",
      "123456789012345678901234567890",
      "18446744073709551615",
      "-9223372036854775808",
      "true",
      "false",
      "[]",
      R"([1,"a",null,{}])",
      "{}",
      R"({"a":{"b":[null]}})",
      R"("line\nbreak")",
      R"("/slash")",
      R"("\u2028\u2029")",
  };
  for (const char* id : ids) {
    SCOPED_TRACE(id);
    auto replies = exchange(std::string(R"({"jsonrpc":"2.0","method":"ping","id":)") + id + "}\n");
    ASSERT_EQ(replies.size(), 1u);
    const auto& got = replies[0].at("id");
    auto sent = boost::json::parse(id);
    // Numbers are compared as doubles, so the check doesn't depend on whether a side was parsed as
    // an integer or a double. The 30-digit id fits no 64-bit integer. Other types must be equal as
    // JSON values.
    if (sent.is_number()) {
      ASSERT_TRUE(got.is_number()) << boost::json::serialize(got);
      EXPECT_EQ(got.to_number<double>(), sent.to_number<double>());
    } else {
      EXPECT_EQ(got, sent);
    }
  }
  // Null is the exception among the id types: the request gets no reply, while false, 0, "" and []
  // are answered.
  EXPECT_TRUE(exchange(R"({"jsonrpc":"2.0","method":"ping","id":null})"
                       "\n")
                  .empty());
  // Beyond a double's range: a number like any other, answered (the exact
  // bytes of such ids are pinned by the transcript test).
  EXPECT_EQ(exchange(R"({"jsonrpc":"2.0","method":"ping","id":1e400})"
                     "\n")
                .size(),
            1u);
}

TEST_F(BadInputTest, ArgumentsOfEveryWrongTypeGetToolResults) {
  const char* tools[] = {"search_memories", "get_memory",      "create_memory",
                         "update_memory",   "list_categories", "list_lists"};
  const char* names[] = {"query",   "category", "limit", "memory_id",  "title",     "text",
                         "summary", "noteText", "tags",  "isFavorite", "isArchived"};
  const char* values[] = {"null", "true",  "false",     "0",
                          "-1",   "1.5",   "1e300",     "-9e18",
                          "\"\"", "\" \"", "[]",        "[\"x\"]",
                          "[1]",  "{}",    "{\"a\":1}", "\"0A0A0A0A-1111-4111-8111-111111111111\""};
  // Counts across all the loops, so each request has its own id: 6 tools x 11 names x 16 values x
  // 2 forms makes 2,112.
  int requests = 0;
  for (const char* tool : tools) {
    for (const char* name : names) {
      std::string lines;
      for (const char* value : values) {
        // The argument alone, and beside otherwise valid arguments.
        lines += std::string(R"({"jsonrpc":"2.0","id":)") + std::to_string(++requests) +
                 R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":{")" +
                 name + "\":" + value + "}}}\n";
        // When `name` is memory_id, title or text, the key stands twice in the arguments, so
        // duplicate keys are covered as well.
        lines +=
            std::string(R"({"jsonrpc":"2.0","id":)") + std::to_string(++requests) +
            R"(,"method":"tools/call","params":{"name":")" + tool +
            R"(","arguments":{"memory_id":"0A0A0A0A-1111-4111-8111-111111111111","title":"t","text":"x",")" +
            name + "\":" + value + "}}}\n";
      }
      // Sends the 32 lines for one tool and argument in a single write, so the server must also
      // split them and answer each one.
      auto replies = exchange(lines);
      ASSERT_EQ(replies.size(), 2 * std::size(values)) << tool << " " << name;
      for (const auto& reply : replies) {
        // Success and isError both pass; what matters is that a bad argument yields a tool result
        // and not a JSON-RPC error.
        EXPECT_TRUE(toolOutcome(reply)) << "not a tool result: " << boost::json::serialize(reply);
      }
    }
  }
  // Params, name and arguments of wrong types.
  const char* wrongParams[] = {"null",
                               "1",
                               "\"x\"",
                               "[]",
                               R"({"name":null})",
                               R"({"name":7})",
                               R"({"name":["get_memory"]})",
                               R"({"name":"get_memory","arguments":[]})",
                               R"({"name":"get_memory","arguments":"memory_id"})"};
  for (const char* params : wrongParams) {
    auto replies = exchange(
        std::string(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":)") + params + "}\n");
    ASSERT_EQ(replies.size(), 1u) << params;
    // At this level either a JSON-RPC error or a tool result is accepted, but there must be
    // exactly one reply.
    EXPECT_TRUE(replies[0].contains("error") || toolOutcome(replies[0])) << params;
  }
}

}  // namespace
}  // namespace orvane::hardening

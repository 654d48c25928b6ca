// orvane-mcp --http through real sockets: the same replies as the
// standard-input server, the transport's status codes, keys, the access log,
// and requests that are malformed, too large, too slow or too many.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_server_process.h"
#include "tests/support/http_client.h"
#include "tests/support/orvane_binaries.h"

namespace orvane::e2e {
namespace {

using testing::HttpConnection;
using testing::HttpReply;
using testing::mcpHeaders;
using testing::postMcp;
using testing::ProcessOutcome;
using testing::requestBytes;
using testing::TempFolder;

constexpr char kMemoryId[] = "6F9619FF-8B86-4011-B42D-00C04FC964FF";
constexpr char kPing[] = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

// Adds a key with the library program and returns it as printed, without the newline, ready for a
// header. It uses the keys file that start() passes to the server and can be called while one is
// running, as KeysTakeEffectWithoutRestart does.
std::string addKey(const TempFolder& folder, const std::string& name) {
  ProcessOutcome added = testing::runProcess(
      testing::kLibraryBinary, {"--keys", folder.file("keys").string(), "key", "add", name},
      testing::programEnvironment(folder.path(), testing::libraryFile(folder)), "");
  EXPECT_TRUE(added.exitedWith(0)) << added.describe();
  std::string key = added.out;
  if (!key.empty() && key.back() == '\n') key.pop_back();
  return key;
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One JSON object a line: the categories, one list and one memory. The searches in this file
    // look for words of that memory, and the access log test checks that they stay out of the log,
    // so a change to the text reaches several tests.
    ProcessOutcome imported = testing::importRecords(
        folder_,
        std::string(R"({"recordName":"categories","recordType":"Categories","payload":)"
                    R"({"categories":["Work","Home"]}})") +
            "\n" + R"({"recordName":"list-1","recordType":"List","payload":{"id":"L1",)" +
            R"("name":"Reading"}})" + "\n" + R"({"recordName":")" + kMemoryId +
            R"(","payload":{"id":")" + kMemoryId +
            R"(","title":"Garden plan","summary":"tomatoes and basil","category":"Home",)" +
            R"("savedAt":700000000}})" + "\n");
    ASSERT_TRUE(imported.exitedWith(0)) << imported.describe();
    key_ = addKey(folder_, "laptop");
    ASSERT_EQ(key_.size(), 68U);
  }

  // The server with the folder's keys file and `args`.
  std::unique_ptr<HttpServerProcess> start(std::vector<std::string> args = {}) {
    // The keys option goes in front of the caller's own. HttpServerProcess adds the loopback
    // address with port 0 when no --http is among them, so each server gets a port of its own.
    args.insert(args.begin(), {"--keys", folder_.file("keys").string()});
    auto server = std::make_unique<HttpServerProcess>(folder_, args);
    // A function that returns a value cannot use ASSERT_TRUE, so a server that did not start is
    // still handed back, with port 0, and the test fails at this check.
    EXPECT_TRUE(server->started()) << server->firstLine();
    return server;
  }

  TempFolder folder_;
  std::string key_;
};

TEST_F(HttpServerTest, RepliesMatchTheStandardInputServerByteForByte) {
  // The list is sent twice to the same library, first over standard input and then over HTTP. A
  // request added here must therefore leave the later answers as they are, and its own answer must
  // not hold a new id or the current time.
  const std::vector<std::string> requests = {
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
      R"({"jsonrpc":"2.0","id":"two","method":"tools/list"})",
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"search_memories","arguments":{"query":"basil"}}})",
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"get_memory","arguments":{"memory_id":")" +
          std::string(kMemoryId) + R"("}}})",
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"list_categories"}})",
      R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"list_lists"}})",
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"create_memory","arguments":{"title":"x"}}})",
      R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"update_memory","arguments":{"memory_id":"nope","title":"y"}}})",
      R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"no_such_tool"}})",
      R"({"jsonrpc":"2.0","id":10,"method":"resources/list"})",
      R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"search_memories","arguments":{"query":"caf\u00e9 gar"}}})",
      "{\"jsonrpc\":\"2.0\",\"id\":12,\"method\":\"tools/call\",\"params\":{\"name\":"
      "\"search_memories\",\"arguments\":{\"query\":\"bad \xff byte\"}}}",
  };
  std::string input;
  // The standard-input server reads one message a line, so none of the requests may contain a raw
  // newline.
  for (const std::string& request : requests) input += request + "\n";
  ProcessOutcome stdio = testing::runServer(folder_, input);
  ASSERT_TRUE(stdio.exitedWith(0)) << stdio.describe();

  auto server = start({"--quiet"});
  std::string overHttp;
  for (const std::string& request : requests) {
    HttpReply reply = postMcp(server->port(), request, mcpHeaders(key_));
    EXPECT_EQ(reply.status, 200U) << request;
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.header("mcp-session-id"), "");
    // An HTTP body ends without a newline while the standard-input server writes one after each
    // reply, so it is added here to make the two texts comparable.
    overHttp += reply.body + "\n";
  }
  EXPECT_EQ(overHttp, stdio.out);
  EXPECT_TRUE(server->stop().exitedWith(0));
}

TEST_F(HttpServerTest, TransportRules) {
  auto server = start({"--quiet"});
  const std::uint16_t port = server->port();
  const std::string own = "http://localhost:" + std::to_string(port);
  // Builds the headers of an accepted request, with those in `extra` replaced or added. Names are
  // compared exactly, so they have to be spelled as mcpHeaders spells them: "accept" would be
  // added next to "Accept" and not replace it.
  auto with = [&](testing::Headers extra) {
    testing::Headers headers = mcpHeaders(key_);
    for (auto& [name, value] : extra) {
      bool replaced = false;
      for (auto& header : headers) {
        if (header.first == name) {
          header.second = value;
          replaced = true;
        }
      }
      if (!replaced) headers.emplace_back(name, value);
    }
    return headers;
  };
  struct Case {
    std::string what;
    std::string method;
    std::string target;
    testing::Headers headers;
    std::string body;
    unsigned status;
    std::string bodyHas;
  };
  // A message without an id asks for no reply, which is why the table expects 202 for it and not
  // 200.
  const std::string notification = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
  // The first row is a request that succeeds. The later ones depart from it in the point that
  // `what` names, so an unexpected status can be traced to that point.
  const Case cases[] = {
      {"request", "POST", "/mcp", with({}), kPing, 200, R"("result":{})"},
      {"notification", "POST", "/mcp", with({}), notification, 202, ""},
      {"client response", "POST", "/mcp", with({}), R"({"jsonrpc":"2.0","id":5,"result":{}})", 202,
       ""},
      {"not JSON", "POST", "/mcp", with({}), "{oops", 400, "-32700"},
      {"batch", "POST", "/mcp", with({}), std::string("[") + kPing + "]", 400, "batches"},
      {"not a message", "POST", "/mcp", with({}), R"({"jsonrpc":"2.0","id":1})", 400, "-32600"},
      {"empty body", "POST", "/mcp", with({}), "", 400, "-32700"},
      {"lone surrogate", "POST", "/mcp", with({}), R"({"jsonrpc":"2.0","id":1,"method":"x\ud800"})",
       400, "-32700"},
      {"GET", "GET", "/mcp", with({}), "", 405, "POST"},
      {"DELETE", "DELETE", "/mcp", with({}), "", 405, "POST"},
      {"PUT", "PUT", "/mcp", with({}), kPing, 405, ""},
      {"Accept json only", "POST", "/mcp", with({{"Accept", "application/json"}}), kPing, 406,
       "text/event-stream"},
      {"no Accept", "POST", "/mcp", with({{"Accept", ""}}), kPing, 406, ""},
      {"Content-Type text", "POST", "/mcp", with({{"Content-Type", "text/plain"}}), kPing, 415,
       "application/json"},
      {"Content-Type with charset", "POST", "/mcp",
       with({{"Content-Type", "application/json; charset=utf-8"}}), kPing, 200, ""},
      {"other protocol version", "POST", "/mcp", with({{"MCP-Protocol-Version", "2025-03-26"}}),
       kPing, 400, "2025-03-26"},
      {"this protocol version", "POST", "/mcp", with({{"MCP-Protocol-Version", "2025-11-25"}}),
       kPing, 200, ""},
      {"own origin", "POST", "/mcp", with({{"Origin", own}}), kPing, 200, ""},
      {"foreign origin", "POST", "/mcp", with({{"Origin", "http://evil.example"}}), kPing, 403, ""},
      {"rebound host", "POST", "/mcp", with({{"Host", "evil.example:" + std::to_string(port)}}),
       kPing, 403, ""},
      {"localhost host", "POST", "/mcp", with({{"Host", "localhost:" + std::to_string(port)}}),
       kPing, 200, ""},
      {"no key", "POST", "/mcp", mcpHeaders(""), kPing, 401, ""},
      {"wrong key", "POST", "/mcp", mcpHeaders(key_ + "0"), kPing, 401, ""},
      {"key in the query only", "POST", "/mcp?key=" + key_, mcpHeaders(""), kPing, 401, ""},
      {"health without key", "GET", "/healthz", {}, "", 200, "ok"},
      {"other path", "POST", "/other", with({}), kPing, 404, ""},
  };
  for (const Case& c : cases) {
    // A connection for each row, so that a refusal which closes its connection cannot spoil the
    // row after it.
    HttpConnection connection(port);
    ASSERT_TRUE(connection.send(requestBytes(c.method, c.target, port, c.headers, c.body)));
    auto reply = connection.read();
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->status, c.status) << c.what << ": " << reply->body;
    // An empty bodyHas is found in any body, so for such a row this line checks nothing beyond the
    // status.
    EXPECT_NE(reply->body.find(c.bodyHas), std::string::npos) << c.what << ": " << reply->body;
    // HTTP wants a 401 to say which scheme to use, and clients read it from this header.
    if (c.status == 401) {
      EXPECT_TRUE(reply->header("www-authenticate").starts_with("Bearer"));
    }
    // In the same way a 405 has to name the methods that are allowed.
    if (c.status == 405 && c.target == "/mcp") {
      EXPECT_EQ(reply->header("allow"), "POST");
    }
    if (c.status == 202) {
      EXPECT_EQ(reply->body, "");
    }
    // Refusals at /mcp come as JSON-RPC errors, so a client can parse them like any other reply.
    // The row with the key in its query has a different target and skips this block; its header
    // was checked above.
    if (c.status >= 400 && c.status != 404 && c.target == "/mcp") {
      EXPECT_EQ(reply->header("content-type"), "application/json") << c.what;
      auto body = boost::json::parse(reply->body).as_object();
      EXPECT_EQ(body.at("jsonrpc"), "2.0") << c.what;
      EXPECT_TRUE(body.at("error").is_object()) << c.what;
    }
  }
  EXPECT_TRUE(server->stop().exitedWith(0));
}

TEST_F(HttpServerTest, KeepAliveServesManyRequestsOnOneConnection) {
  auto server = start({"--quiet"});
  HttpConnection connection(server->port());
  for (int i = 0; i < 5; ++i) {
    // Each reply is read before the next request goes out. If the server closed the connection
    // after a reply, the following round would fail here or at the read.
    ASSERT_TRUE(
        connection.send(requestBytes("POST", "/mcp", server->port(), mcpHeaders(key_), kPing)));
    auto reply = connection.read();
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->status, 200U);
  }
}

TEST_F(HttpServerTest, AccessLogNamesTheKeyButNeverItsSecrets) {
  // Started without --quiet, since the lines written for each request are what this test reads.
  auto server = start();
  postMcp(server->port(), kPing, mcpHeaders(key_));
  HttpConnection connection(server->port());
  // Puts the key into the query and the header and a search word into the body, the places from
  // which it could slip into a log line.
  connection.send(requestBytes(
      "POST", "/mcp?token=" + key_, server->port(), mcpHeaders(key_),
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"search_memories","arguments":{"query":"tomatoes"}}})"));
  auto searched = connection.read();
  ASSERT_TRUE(searched);
  // Shows that the memory really was sent back; without this, not finding "Garden" in the log
  // would prove nothing.
  EXPECT_NE(searched->body.find("Garden plan"), std::string::npos);
  postMcp(server->port(), kPing, mcpHeaders("ovk_wrong"));
  // The server is stopped before the log is read, so all of its lines are there.
  ProcessOutcome stopped = server->stop();
  EXPECT_TRUE(stopped.exitedWith(0)) << stopped.describe();
  const std::string& log = stopped.out;
  // TIME ADDRESS METHOD PATH STATUS DURATION CALLER, one request a line.
  std::vector<std::pair<std::string, std::string>> entries;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // The server's own messages, such as the one about stopping, share this stream and do not have
    // the seven fields.
    if (line.starts_with("orvane-mcp:")) continue;
    std::istringstream fields(line);
    std::string time, address, method, path, status, duration, caller, extra;
    fields >> time >> address >> method >> path >> status >> duration >> caller;
    // Reading an eighth field has to fail, so a log format that gains a field fails here, and so
    // would a key name with a space in it.
    EXPECT_FALSE(fields >> extra) << line;
    EXPECT_EQ(time.size(), 24U) << line;
    EXPECT_TRUE(time.ends_with("Z")) << line;
    EXPECT_EQ(address, "127.0.0.1") << line;
    EXPECT_EQ(method, "POST") << line;
    // The search went to /mcp followed by a query, so this holds only if the log leaves the query
    // out.
    EXPECT_EQ(path, "/mcp") << line;
    EXPECT_TRUE(duration.ends_with("ms")) << line;
    entries.emplace_back(status, caller);
  }
  // Lines are written as replies go out, not in the order clients read them.
  std::sort(entries.begin(), entries.end());
  // The refused request is logged with "-" as its caller, not with the key that it tried. After
  // sorting, both lines with 200 stand before the one with 401.
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{
                         {"200", "laptop"}, {"200", "laptop"}, {"401", "-"}}))
      << log;
  // The key is looked for whole and also without its first four characters, because a log that cut
  // off just the beginning would still give away the other 64 of its 68.
  for (std::string secret : {key_, key_.substr(4), std::string("token"), std::string("tomatoes"),
                             std::string("Garden"), std::string("ovk_wrong")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
  }
}

TEST_F(HttpServerTest, QuietLogsNothingPerRequest) {
  auto server = start({"--quiet"});
  postMcp(server->port(), kPing, mcpHeaders(key_));
  ProcessOutcome stopped = server->stop();
  EXPECT_TRUE(stopped.exitedWith(0));
  EXPECT_EQ(stopped.out, "orvane-mcp: stopping\n");
}

// A client that keeps being served while the server deals with a bad one.
void expectServed(std::uint16_t port, const std::string& key, const std::string& during) {
  // Sends a complete request on a new connection while the troublesome one is still open, so a 200
  // shows that no worker is stuck on it.
  HttpReply reply = postMcp(port, kPing, mcpHeaders(key));
  EXPECT_EQ(reply.status, 200U) << "while " << during;
}

TEST_F(HttpServerTest, BadHttpIsAnsweredOrClosedWhileOthersAreServed) {
  // The limits are small so that each case reaches them quickly: one second for reading and 1000
  // bytes for a body, against the 2000 sent below. With a single worker, one connection that
  // blocked it would hold up everybody else.
  auto server = start({"--quiet", "--read-timeout", "1", "--max-body", "1000", "--workers", "1"});
  const std::uint16_t port = server->port();
  struct Case {
    std::string what;
    std::string bytes;
    unsigned status;  // 0: closed without an answer
  };
  const std::string bigHeader = "X-Filler: " + std::string(17 * 1024, 'a') + "\r\n";
  // The row that is not HTTP gives its length, 11, because its bytes include zeros at which a C
  // string would end. The announced body of 999999999 bytes is never sent, so the 413 has to come
  // from the header alone.
  const Case cases[] = {
      {"malformed request line", "GET /mcp HTTP/9.9 extra\r\n\r\n", 400},
      {"not HTTP at all", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), 400},
      {"huge headers", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + bigHeader + "\r\n", 431},
      {"huge request line", "GET /" + std::string(20 * 1024, 'a') + " HTTP/1.1\r\n\r\n", 431},
      {"body over the limit",
       requestBytes("POST", "/mcp", port, mcpHeaders(key_), std::string(2000, ' ')), 413},
      {"announced body over the limit",
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 999999999\r\n\r\n", 413},
      {"body shorter than its Content-Length",
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
       "Content-Length: 100\r\n\r\n{\"jsonrpc\":",
       408},
      {"headers never finished", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n", 408},
      {"bad chunked encoding",
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
  };
  for (const Case& c : cases) {
    HttpConnection bad(port);
    // The result is left unchecked, since the server may refuse and close before all the bytes are
    // out, as with the headers that are too large.
    bad.send(c.bytes);
    expectServed(port, key_, c.what);
    auto reply = bad.read();
    if (c.status == 0) {
      EXPECT_FALSE(reply) << c.what;
      continue;
    }
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->status, c.status) << c.what << ": " << reply->body;
    // After a request that could not be read to its end, the server cannot tell where a next one
    // would begin, so the connection has to end with the answer.
    EXPECT_TRUE(bad.closedByServer()) << c.what;
  }

  // A byte a second (here: a byte every 100 ms against a one-second read
  // timeout) cannot hold the only worker: the request times out whole.
  HttpConnection slow(port);
  const std::string request = requestBytes("POST", "/mcp", port, mcpHeaders(key_), kPing);
  std::size_t sent = 0;
  // readable() serves both as the pause of 100 ms between two bytes and as the sign that the
  // server has answered. A timeout of one second for the whole request is used up after about ten
  // bytes, while one that started again at each byte would let the loop run to the end.
  while (sent < request.size() && !slow.readable(std::chrono::milliseconds(100))) {
    slow.send(request.substr(sent++, 1));
    if (sent % 5 == 0) expectServed(port, key_, "a slow client sends");
  }
  // Had every byte gone out, the request would be complete and the answer below would say nothing
  // about the timeout.
  ASSERT_LT(sent, request.size()) << "the slow request was never cut off";
  auto reply = slow.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 408U);

  // A body cut short by the client closing its side.
  HttpConnection cut(port);
  // Announces 50 bytes and sends 2, then closes the sending side, so the server can tell at once
  // that the other 48 will not come and need not wait for the timeout.
  cut.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 50\r\n\r\n{}");
  cut.shutdownSend();
  reply = cut.read();
  // Either ending will do, a 400 or a close without a reply; only a reply with another status
  // fails.
  if (reply) {
    EXPECT_EQ(reply->status, 400U);
  }
  expectServed(port, key_, "a body was cut short");
  EXPECT_TRUE(server->stop().exitedWith(0));
}

TEST_F(HttpServerTest, HundredsOfIdleConnectionsDoNotStopOthers) {
  auto server = start({"--quiet", "--workers", "2"});
  std::vector<std::unique_ptr<HttpConnection>> idle;
  // Kept in the vector until the end of the test, since a connection closes with its object.
  for (int i = 0; i < 300; ++i) idle.push_back(std::make_unique<HttpConnection>(server->port()));
  // Some of them half-way through a request.
  for (int i = 0; i < 300; i += 3) idle[i]->send("POST /mcp HTTP/1.1\r\n");
  // By now 100 of the 300 (0, 3, 6 up to 297) have sent the start of a request and 200 nothing. A
  // server that gave each connection one of its two workers would have none left for these.
  for (int i = 0; i < 10; ++i) expectServed(server->port(), key_, "300 connections sit idle");
  // The 300 connections are still open here, so this also checks that they do not keep the server
  // from ending.
  EXPECT_TRUE(server->stop().exitedWith(0));
}

TEST_F(HttpServerTest, ConnectionsPastTheCapGet503) {
  auto server = start({"--quiet", "--max-connections", "4"});
  std::vector<std::unique_ptr<HttpConnection>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<HttpConnection>(server->port()));
    // A request on each makes sure the server has taken it in.
    held.back()->send(requestBytes("POST", "/mcp", server->port(), mcpHeaders(key_), kPing));
    // The connection stays open after its reply, so it goes on taking up one of the 4 places.
    ASSERT_EQ(held.back()->read()->status, 200U);
  }
  HttpConnection extra(server->port());
  extra.send(requestBytes("POST", "/mcp", server->port(), mcpHeaders(key_), kPing));
  auto reply = extra.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 503U);
  // Tells the client that being refused is temporary and that it may try again after one second.
  EXPECT_EQ(reply->header("retry-after"), "1");
  // Once one closes, a new connection is served again.
  held.pop_back();
  bool served = false;
  // The server learns of the closed connection in its own time, so a first 503 is no failure. Up
  // to 100 tries with 20 ms between them give it about 2 seconds, and each refused connection is
  // closed before the next try.
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {
    HttpConnection again(server->port());
    again.send(requestBytes("POST", "/mcp", server->port(), mcpHeaders(key_), kPing));
    auto answer = again.read();
    served = answer && answer->status == 200;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(served);
  EXPECT_TRUE(server->stop().exitedWith(0));
}

TEST_F(HttpServerTest, StopsOnSigtermAndSigintWithConnectionsOpen) {
  for (int signal : {SIGTERM, SIGINT}) {
    // A signal ends the server, so each of the two gets a new one.
    auto server = start({"--quiet"});
    HttpConnection idle(server->port());
    HttpConnection used(server->port());
    used.send(requestBytes("POST", "/mcp", server->port(), mcpHeaders(key_), kPing));
    // Waiting for the reply leaves one connection that has been served and one that never sent
    // anything, the two kinds of open connection that the server has to give up.
    ASSERT_TRUE(used.read());
    server->process().kill(signal);
    // Calls finish() and not stop(), which would send a SIGTERM as well and hide a server that
    // ignores SIGINT.
    ProcessOutcome outcome = server->process().finish();
    EXPECT_TRUE(outcome.exitedWith(0)) << signal << " " << outcome.describe();
    EXPECT_TRUE(idle.closedByServer());
  }
}

TEST_F(HttpServerTest, KeysTakeEffectWithoutRestart) {
  auto server = start({"--quiet"});
  // The key is added after the server has started, so it can be accepted only if the server looks
  // at the keys file again.
  const std::string phone = addKey(folder_, "phone");
  EXPECT_EQ(postMcp(server->port(), kPing, mcpHeaders(phone)).status, 200U);
  ProcessOutcome removed = testing::runProcess(
      testing::kLibraryBinary, {"--keys", folder_.file("keys").string(), "key", "remove", "laptop"},
      testing::programEnvironment(folder_.path(), testing::libraryFile(folder_)), "");
  ASSERT_TRUE(removed.exitedWith(0)) << removed.describe();
  EXPECT_EQ(postMcp(server->port(), kPing, mcpHeaders(key_)).status, 401U);
  EXPECT_EQ(postMcp(server->port(), kPing, mcpHeaders(phone)).status, 200U);
  // A keys file that others may read lets no one in.
  ASSERT_EQ(::chmod(folder_.file("keys").c_str(), 0644), 0);
  EXPECT_EQ(postMcp(server->port(), kPing, mcpHeaders(phone)).status, 401U);
  // The same key works again once the mode is back, so the refusal came from the file's mode and
  // the running server recovers without a restart.
  ASSERT_EQ(::chmod(folder_.file("keys").c_str(), 0600), 0);
  EXPECT_EQ(postMcp(server->port(), kPing, mcpHeaders(phone)).status, 200U);
}

TEST_F(HttpServerTest, RefusesToStartUnsafely) {
  struct Case {
    std::vector<std::string> args;
    // In the table 2 goes with options that are unknown or not allowed together, and 1 with files
    // that are missing or cannot be used.
    int exitCode;
    std::string says;
  };
  const std::string keys = folder_.file("keys").string();
  // The TLS row passes the keys file as certificate and key: it exists and can be read, so the
  // failure has to come from its content.
  const Case cases[] = {
      {{"--http", "0.0.0.0:0", "--keys", keys}, 2, "refusing to serve plain HTTP"},
      {{"--http", "0.0.0.0:0", "--behind-proxy", "--no-auth"}, 2, "--no-auth"},
      {{"--http", "127.0.0.1:0", "--keys", folder_.file("none").string()}, 1, "no keys file"},
      {{"--http", "127.0.0.1:0", "--keys", keys, "--tls-cert", keys, "--tls-key", keys},
       1,
       "TLS certificate"},
      {{"--http", "127.0.0.1:0", "--bogus"}, 2, "unknown option"},
  };
  for (const Case& c : cases) {
    // Runs the server directly, because HttpServerProcess merges the two streams and the message
    // is expected on standard error with nothing on standard output.
    ProcessOutcome outcome = testing::runProcess(
        testing::kServerBinary, c.args,
        testing::programEnvironment(folder_.path(), testing::libraryFile(folder_)), "");
    EXPECT_TRUE(outcome.exitedWith(c.exitCode)) << c.says << " " << outcome.describe();
    EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
  // Comes last because the table above needs the file with its proper mode. Reading by the group
  // alone is enough to be refused, here already at the start, where a running server only turns
  // the keys away.
  ASSERT_EQ(::chmod(keys.c_str(), 0640), 0);
  ProcessOutcome outcome = testing::runProcess(
      testing::kServerBinary, {"--http", "127.0.0.1:0", "--keys", keys},
      testing::programEnvironment(folder_.path(), testing::libraryFile(folder_)), "");
  EXPECT_TRUE(outcome.exitedWith(1)) << outcome.describe();
  EXPECT_NE(outcome.err.find("too open"), std::string::npos) << outcome.err;
}

TEST_F(HttpServerTest, HelpListsEveryOption) {
  // No library or keys file is named, so the help has to come without either.
  ProcessOutcome help = testing::runProcess(testing::kServerBinary, {"--help"}, {}, "");
  ASSERT_TRUE(help.exitedWith(0));
  // The list is kept by hand, so a new option is checked only once it is added here as well.
  for (const char* option : {"--http",
                             "--tls-cert",
                             "--tls-key",
                             "--behind-proxy",
                             "--keys",
                             "--no-auth",
                             "--allow-origin",
                             "--workers",
                             "--max-body",
                             "--max-connections",
                             "--read-timeout",
                             "--grace",
                             "--quiet",
                             "--oauth-issuer",
                             "--resource",
                             "--allow-subject",
                             "--roles",
                             "--role-claim",
                             "--subject-claim",
                             "--introspection-client",
                             "--introspection-secret-file"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace orvane::e2e

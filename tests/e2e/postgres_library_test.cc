// A library kept in PostgreSQL, end to end: orvane-library moves a library
// file to the server and back byte for byte, two servers on two "machines"
// see each other's memories at once, and the faults of the server reach the
// assistant as tool errors while the server goes on answering.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <iostream>
#include <string>

#include "tests/postgres/test_cluster.h"
#include "tests/support/mcp_lines.h"
#include "tests/support/orvane_binaries.h"

namespace orvane::e2e {
namespace {

using testing::ChildOptions;
using testing::ChildProcess;
using testing::exportRecordsFrom;
using testing::importRecordsInto;
using testing::kServerBinary;
using testing::libraryFile;
using testing::programOptions;
using testing::TempFolder;
using testing::toolCallLine;

namespace json = boost::json;
using testing::PostgresCluster;
using testing::PostgresRole;

constexpr char kNoteId[] = "7A7A7A7A-0000-4000-8000-000000000001";

// Records of every kind orvane-library writes: payloads as JSON and as exact
// bytes (not JSON, not UTF-8 clean, empty), record types, odd names.
const std::string kRecords =
    std::string(R"({"recordName":"7A7A7A7A-0000-4000-8000-000000000001","payload":)") +
    R"({"id":"7A7A7A7A-0000-4000-8000-000000000001","title":"Café «ünïcödé» 🙂",)" +
    R"("noteText":"line\nbreak \"quoted\" \\ back\/slash","tags":["a","b"],"n":1.5e300}})" + "\n" +
    R"({"recordName":"categories","recordType":"Categories","payload":["Work","Küche"]})" + "\n" +
    R"({"recordName":"list-1","recordType":"List","payloadText":"not json {"})" + "\n" +
    R"({"recordName":"raw","recordType":"Blob","payloadText":"\u0000\u00ff bytes"})" + "\n" +
    R"({"recordName":"empty","payloadText":""})" + "\n" +
    R"({"recordName":"name with \"quotes\", {braces} and \\","payload":{}})" + "\n";

// The text of the tool result in a reply line, and whether it is an error.
std::pair<std::string, bool> toolResult(const std::string& line) {
  auto result = json::parse(line).at("result").as_object();
  return {std::string(result.at("content").at(0).at("text").as_string()),
          result.at("isError").as_bool()};
}

std::pair<std::string, bool> call(ChildProcess& server, int id, std::string_view tool,
                                  std::string_view arguments) {
  server.write(toolCallLine(id, tool, arguments));
  auto line = server.readLine();
  if (!line) return {"(no reply)", true};
  return toolResult(*line);
}

TEST(PostgresLibraryTest, LibraryMovesToTheServerAndBackByteForByte) {
  TempFolder folder;
  PostgresRole role = PostgresCluster::shared().newRole();
  const std::string file = libraryFile(folder).string();
  auto imported = importRecordsInto(folder, file, kRecords);
  ASSERT_TRUE(imported.exitedWith(0)) << imported.describe();
  auto fromFile = exportRecordsFrom(folder, file);
  ASSERT_TRUE(fromFile.exitedWith(0)) << fromFile.describe();

  // orvane-library --library FILE export | orvane-library --library URI import
  auto toServer = importRecordsInto(folder, role.uri(), fromFile.out);
  ASSERT_TRUE(toServer.exitedWith(0)) << toServer.describe();
  // The summary names the database and server, never the password.
  EXPECT_TRUE(toServer.err.ends_with("orvane-library: imported 6 records into database \"" +
                                     role.database() + "\" on the PostgreSQL server at 127.0.0.1:" +
                                     std::to_string(PostgresCluster::shared().port()) +
                                     ": 1 readable memory, 5 records no tool can see\n"))
      << toServer.err;
  auto fromServer = exportRecordsFrom(folder, role.uri());
  ASSERT_TRUE(fromServer.exitedWith(0)) << fromServer.describe();
  EXPECT_EQ(fromServer.out, fromFile.out);

  // And back into a new file.
  const std::string back = folder.file("back.sqlite3").string();
  ASSERT_TRUE(importRecordsInto(folder, back, fromServer.out).exitedWith(0));
  EXPECT_EQ(exportRecordsFrom(folder, back).out, fromFile.out);
}

TEST(PostgresLibraryTest, TwoMachinesSeeEachOthersMemoriesAtOnce) {
  TempFolder folder;
  PostgresRole role = PostgresCluster::shared().newRole();
  const ChildOptions options = programOptions(folder.path(), role.uri());
  ChildProcess laptop(kServerBinary, options);
  ChildProcess desktop(kServerBinary, options);

  auto [empty, emptyError] = call(desktop, 1, "search_memories", R"({"query":"quokka"})");
  EXPECT_FALSE(emptyError) << empty;
  EXPECT_EQ(empty, "[]");

  auto [created, createError] =
      call(laptop, 2, "create_memory", R"({"title":"Quokka sighting","text":"Rottnest, at noon"})");
  ASSERT_FALSE(createError) << created;
  const std::string id(json::parse(created).at("id").as_string());

  auto [found, findError] = call(desktop, 3, "search_memories", R"({"query":"quokka"})");
  ASSERT_FALSE(findError) << found;
  EXPECT_EQ(json::parse(found).as_array().size(), 1u);
  auto [edited, editError] =
      call(desktop, 4, "update_memory", R"({"memory_id":")" + id + R"(","isFavorite":true})");
  ASSERT_FALSE(editError) << edited;
  auto [seen, seenError] = call(laptop, 5, "get_memory", R"({"memory_id":")" + id + R"("})");
  ASSERT_FALSE(seenError) << seen;
  EXPECT_EQ(json::parse(seen).at("isFavorite"), true);

  EXPECT_TRUE(laptop.finish().exitedWith(0));
  EXPECT_TRUE(desktop.finish().exitedWith(0));
}

// The faults of the server as the assistant sees them, and recovery without
// restarting the MCP server. Prints what each fault produced.
TEST(PostgresLibraryTest, ServerFaultsAreToolErrorsAndPass) {
  TempFolder folder;
  auto cluster = PostgresCluster::startPrivate();
  PostgresRole role = cluster->newRole();
  ASSERT_TRUE(importRecordsInto(folder, role.uri(), kRecords).exitedWith(0));
  ChildProcess server(kServerBinary, programOptions(folder.path(), role.uri()));
  const std::string get = R"({"memory_id":")" + std::string(kNoteId) + R"("})";
  const std::string where =
      "database \"" + role.database() +
      "\" on the PostgreSQL server at 127.0.0.1:" + std::to_string(cluster->port());
  int id = 0;
  auto [before, beforeError] = call(server, ++id, "get_memory", get);
  ASSERT_FALSE(beforeError) << before;

  cluster->halt();
  auto [down, downError] = call(server, ++id, "get_memory", get);
  EXPECT_TRUE(downError);
  EXPECT_EQ(down, "Cannot reach the Orvane library, " + where +
                      ": Connection refused. Is the server running on that host and accepting "
                      "TCP/IP connections?");
  auto [write, writeError] =
      call(server, ++id, "create_memory", R"({"title":"lost","text":"never saved"})");
  EXPECT_TRUE(writeError);
  EXPECT_EQ(write, down);
  std::cout << "[ fault    ] server stopped -> " << down << "\n";

  cluster->resume();
  auto [back, backError] = call(server, ++id, "get_memory", get);
  EXPECT_FALSE(backError) << back;
  EXPECT_EQ(back, before);
  auto [lost, lostError] = call(server, ++id, "search_memories", R"({"query":"lost"})");
  EXPECT_EQ(lost, "[]") << "the write refused while the server was down was saved";

  cluster->restart();
  auto [restarted, restartedError] = call(server, ++id, "get_memory", get);
  EXPECT_FALSE(restartedError) << restarted;
  std::cout << "[ fault    ] server restarted between calls -> "
            << (restartedError ? restarted : "answered normally") << "\n";

  EXPECT_TRUE(server.finish().exitedWith(0));
}

}  // namespace
}  // namespace orvane::e2e

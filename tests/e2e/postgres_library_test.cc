// A library kept in PostgreSQL, end to end: orvane-library moves a library
// file to the server and back byte for byte, two servers on two "machines"
// see each other's memories at once, and the faults of the server reach the
// assistant as tool errors while the server goes on answering.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>

#include <boost/json.hpp>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

// A session of the cluster's superuser kept open across statements, for
// holding a lock while the programs under test run.
class AdminSession {
 public:
  explicit AdminSession(const PostgresCluster& cluster) {
    const std::string port = std::to_string(cluster.port());
    const char* const keywords[] = {"host", "port", "user", "dbname", nullptr};
    const char* const values[] = {cluster.socketFolder().c_str(), port.c_str(), "postgres",
                                  PostgresCluster::kTestDatabase, nullptr};
    connection_ = PQconnectdbParams(keywords, values, 0);
    if (PQstatus(connection_) != CONNECTION_OK) {
      std::string message = PQerrorMessage(connection_);
      PQfinish(connection_);
      throw std::runtime_error("cannot connect as the superuser: " + message);
    }
  }
  ~AdminSession() { PQfinish(connection_); }
  AdminSession(const AdminSession&) = delete;
  AdminSession& operator=(const AdminSession&) = delete;

  void exec(const std::string& sql) {
    PGresult* result = PQexec(connection_, sql.c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    std::string message = PQresultErrorMessage(result);
    PQclear(result);
    if (!ok) throw std::runtime_error(sql + ": " + message);
  }

 private:
  PGconn* connection_;
};

// The first value `sql` gives, polled until it gives one or a minute passed.
std::string pollFor(PostgresCluster& cluster, const std::string& sql) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < giveUp) {
    auto rows = cluster.admin(sql);
    if (!rows.empty() && rows[0][0]) return *rows[0][0];
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

// A server frozen in the middle of a write (stopped, or its machine cut
// off) holds the lock on its zone only until its server session has waited
// idle in its transaction for the idle timeout: the writes of another
// server are refused as "locked" meanwhile and succeed again after it, and
// the frozen write is saved whole once or not at all, as its answer says.
TEST(PostgresLibraryTest, AFrozenWriterReleasesTheLibrary) {
  TempFolder folder;
  PostgresCluster& cluster = PostgresCluster::shared();
  PostgresRole role = cluster.newRole();
  const ChildOptions options = programOptions(folder.path(), role.uri());
  ChildProcess frozen(kServerBinary, options);
  ChildProcess other(kServerBinary, options);
  int id = 0;
  auto [first, firstError] =
      call(other, ++id, "create_memory", R"({"title":"Earlier note","text":"x"})");
  ASSERT_FALSE(firstError) << first;
  const std::string sessionsOfRole =
      "SELECT pid FROM pg_stat_activity WHERE usename = '" + role.name() + "'";

  // The writer is caught inside its write: its zone locked, its insert
  // waiting for the records table, which this test holds. Stopped there,
  // the table let go, its insert completes and its server session waits, in
  // the transaction, for a client that does not answer. Should the insert's
  // own lock wait have ended first (a very slow machine), the transaction
  // is aborted, holds nothing, and the writer is caught again.
  std::string frozenSession;
  for (int attempt = 0; attempt < 5 && frozenSession.empty(); ++attempt) {
    AdminSession admin(cluster);
    admin.exec("BEGIN; LOCK TABLE \"" + role.name() + "\".orvane_records IN SHARE MODE");
    ASSERT_TRUE(frozen.write(
        toolCallLine(++id, "create_memory", R"({"title":"Frozen note","text":"never saved"})")));
    const std::string waiting = pollFor(cluster, sessionsOfRole + " AND wait_event_type = 'Lock'");
    ASSERT_FALSE(waiting.empty()) << "the write never reached the records table";
    frozen.kill(SIGSTOP);
    admin.exec("ROLLBACK");
    const std::string state = pollFor(
        cluster, "SELECT state FROM pg_stat_activity WHERE state <> 'active' AND pid = " + waiting);
    if (state == "idle in transaction") {
      frozenSession = waiting;
    } else {
      frozen.kill(SIGCONT);
      ASSERT_TRUE(frozen.readLine().has_value());
    }
  }
  ASSERT_FALSE(frozenSession.empty()) << "the writer was never caught inside its transaction";

  const auto frozenAt = std::chrono::steady_clock::now();
  const std::string busy =
      "The Orvane library, database \"" + role.database() +
      "\" on the PostgreSQL server at 127.0.0.1:" + std::to_string(cluster.port()) +
      ", is locked by another program; try again in a moment.";
  int refused = 0;
  bool saved = false;
  const auto giveUp = frozenAt + std::chrono::seconds(60);
  while (!saved && std::chrono::steady_clock::now() < giveUp) {
    auto [answer, error] =
        call(other, ++id, "create_memory", R"({"title":"Later note","text":"y"})");
    if (error) {
      EXPECT_EQ(answer, busy);
      ++refused;
    }
    saved = !error;
  }
  ASSERT_TRUE(saved) << "the other server's writes never succeeded again";
  EXPECT_GE(refused, 1) << "the frozen writer never held the library";
  std::cout << "[ measured ] a frozen writer held the library for "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                frozenAt)
                   .count()
            << " s; " << refused << " writes refused meanwhile\n";
  EXPECT_TRUE(cluster.admin("SELECT 1 FROM pg_stat_activity WHERE pid = " + frozenSession).empty())
      << "the frozen writer's server session is still there";

  // Woken up, the frozen server finds its transaction ended on the server,
  // nothing of it committed. Its answer and the library agree: the memory
  // is there once when the write was reported done, else not at all.
  frozen.kill(SIGCONT);
  auto reply = frozen.readLine();
  ASSERT_TRUE(reply.has_value());
  auto [woken, wokenError] = toolResult(*reply);
  std::cout << "[ fault    ] frozen mid-write, then woken -> "
            << (wokenError ? woken : "saved in a new transaction") << "\n";
  auto [found, findError] = call(other, ++id, "search_memories", R"({"query":"Frozen"})");
  ASSERT_FALSE(findError) << found;
  EXPECT_EQ(json::parse(found).as_array().size(), wokenError ? 0u : 1u) << woken;
  auto [later, laterError] = call(frozen, ++id, "search_memories", R"({"query":"Later"})");
  ASSERT_FALSE(laterError) << later;
  EXPECT_EQ(json::parse(later).as_array().size(), 1u);

  EXPECT_TRUE(frozen.finish().exitedWith(0));
  EXPECT_TRUE(other.finish().exitedWith(0));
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

// `orvane-library remove` answers alike on both databases, with or without
// a library, and removes nothing when a name is unknown.
TEST(PostgresLibraryTest, RemoveAnswersAlikeOnBothDatabases) {
  TempFolder folder;
  PostgresRole role = PostgresCluster::shared().newRole();
  auto remove = [&](const std::string& library, std::vector<std::string> names) {
    std::vector<std::string> args = {"--library", library, "remove"};
    args.insert(args.end(), names.begin(), names.end());
    return testing::runProcess(testing::kLibraryBinary, args,
                               testing::programEnvironment(folder.path(), library), "");
  };
  const std::string unknown =
      "orvane-library: Record not found: A. Record names are exact (letter case counts); "
      "'orvane-library export' lists them. Nothing was removed.\n";
  const std::string file = libraryFile(folder).string();
  for (const std::string& library : {file, role.uri()}) {
    SCOPED_TRACE(library == file ? "library file" : "PostgreSQL");
    auto empty = remove(library, {"A"});
    EXPECT_TRUE(empty.exitedWith(1)) << empty.describe();
    EXPECT_EQ(empty.err, unknown);

    ASSERT_TRUE(importRecordsInto(folder, library,
                                  R"({"recordName":"B"})"
                                  "\n")
                    .exitedWith(0));
    auto missing = remove(library, {"B", "A"});
    EXPECT_TRUE(missing.exitedWith(1)) << missing.describe();
    EXPECT_EQ(missing.err, unknown);
    EXPECT_EQ(exportRecordsFrom(folder, library).out, R"({"recordName":"B","recordType":"Memory"})"
                                                      "\n");
  }
}

}  // namespace
}  // namespace orvane::e2e

// orvane-floor: the floor that the server's timings are measured against.
//
//   orvane-floor LIBRARY
//
// Opens the library file once and answers one command a line on standard
// input, one line each on standard output, the way the server is driven, so
// that the pipe round trip weighs the same on both sides:
//
//   ping           answers "pong" without touching the library: the round
//                  trip of the pipes alone.
//   scan QUERY     reads every payload of the memory zone with one plain
//                  SELECT, in the order the server reads them, and counts the
//                  payloads whose bytes contain QUERY (every payload when
//                  QUERY is empty); answers "ROWS BYTES HITS". Nothing is
//                  parsed or folded: this is what reading the library costs.
//   mscan QUERY    the same through a second connection that maps the file
//                  into memory (PRAGMA mmap_size) instead of reading it page by
//                  page: what the storage gives at best.
//   get NAME       reads the payload of the record NAME by its index; answers
//                  its size in bytes, or -1 when there is no such record.
//
// "scan" uses SQLite's default settings, as the server's connection does.
//
// An unknown command is answered with "?". Exits at the end of its input.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "cloud/library_zone.h"

namespace {

// "+zone_id" keeps SQLite from reading the zone through the (zone_id,
// record_name) index and sorting it: the scan walks the table in rowid
// (change_seq) order and copies nothing.
constexpr char kScanSql[] =
    "SELECT payload FROM records WHERE +zone_id = (SELECT zone_id FROM zones WHERE zone_name = ?1)"
    " ORDER BY change_seq";
constexpr char kGetSql[] =
    "SELECT payload FROM records WHERE zone_id = (SELECT zone_id FROM zones WHERE zone_name = ?1)"
    " AND record_name = ?2";

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Maps up to 2 GiB of the file (SQLite lowers it to its compiled-in maximum).
constexpr char kMapSql[] = "PRAGMA mmap_size = 2147483648";

// The library file, opened for reading and writing as the server opens it
// (a read-only connection could not take part in the write-ahead log); only
// ever read.
Database open(const char* path) {
  sqlite3* raw = nullptr;
  int opened = sqlite3_open_v2(path, &raw, SQLITE_OPEN_READWRITE, nullptr);
  Database db(raw);
  if (opened != SQLITE_OK) {
    std::cerr << "orvane-floor: cannot open " << path << ": " << sqlite3_errmsg(raw) << "\n";
    std::exit(1);
  }
  return db;
}

Statement prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
      SQLITE_OK) {
    std::cerr << "orvane-floor: " << sqlite3_errmsg(db) << "\n";
    std::exit(1);
  }
  return Statement(statement);
}

// Resets the statement when the command is done, so that no read
// transaction stays open between commands (the server holds none either).
class Use {
 public:
  explicit Use(sqlite3_stmt* statement) : statement_(statement) {}
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  ~Use() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

 private:
  sqlite3_stmt* statement_;
};

std::string scan(sqlite3_stmt* statement, std::string_view query) {
  Use use(statement);
  sqlite3_bind_text(statement, 1, orvane::cloud::kLibraryZoneName, -1, SQLITE_STATIC);
  long long rows = 0;
  long long bytes = 0;
  long long hits = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    const void* blob = sqlite3_column_blob(statement, 0);
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, 0));
    ++rows;
    bytes += static_cast<long long>(size);
    if (query.empty()) {
      ++hits;
    } else if (blob != nullptr && memmem(blob, size, query.data(), query.size()) != nullptr) {
      ++hits;
    }
  }
  return std::to_string(rows) + " " + std::to_string(bytes) + " " + std::to_string(hits);
}

std::string get(sqlite3_stmt* statement, std::string_view name) {
  Use use(statement);
  sqlite3_bind_text(statement, 1, orvane::cloud::kLibraryZoneName, -1, SQLITE_STATIC);
  sqlite3_bind_text(statement, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
  if (sqlite3_step(statement) != SQLITE_ROW) return "-1";
  return std::to_string(sqlite3_column_bytes(statement, 0));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Usage: orvane-floor LIBRARY\n";
    return 2;
  }
  Database db = open(argv[1]);
  Database mapped = open(argv[1]);
  if (sqlite3_exec(mapped.get(), kMapSql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::cerr << "orvane-floor: " << sqlite3_errmsg(mapped.get()) << "\n";
    return 1;
  }
  Statement scanStatement = prepare(db.get(), kScanSql);
  Statement mappedScanStatement = prepare(mapped.get(), kScanSql);
  Statement getStatement = prepare(db.get(), kGetSql);

  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::string_view command(line);
    std::string reply;
    if (command == "ping") {
      reply = "pong";
    } else if (command == "scan" || command.starts_with("scan ")) {
      reply = scan(scanStatement.get(), command.size() > 5 ? command.substr(5) : "");
    } else if (command == "mscan" || command.starts_with("mscan ")) {
      reply = scan(mappedScanStatement.get(), command.size() > 6 ? command.substr(6) : "");
    } else if (command.starts_with("get ")) {
      reply = get(getStatement.get(), command.substr(4));
    } else {
      reply = "?";
    }
    reply += '\n';
    // One write per reply, straight to the pipe, as the server writes.
    std::fwrite(reply.data(), 1, reply.size(), stdout);
    std::fflush(stdout);
  }
  return 0;
}

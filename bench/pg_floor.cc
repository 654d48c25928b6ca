// orvane-pg-floor: the floor that the server's timings on PostgreSQL are
// measured against.
//
//   orvane-pg-floor URI
//
// Connects to the library at URI once (as the role whose library it is) and
// answers one command a line on standard input, one line each on standard
// output, the way the server is driven:
//
//   ping           answers "pong" without touching the server.
//   scan QUERY     reads every payload of the memory zone with one plain
//                  binary COPY, in the order the server reads them, through
//                  libpq, and counts the payloads whose bytes contain QUERY
//                  (every payload when QUERY is empty); answers "ROWS BYTES
//                  HITS". Nothing is parsed beyond the COPY's framing: this
//                  is what reading the library out of PostgreSQL costs.
//
// An unknown command is answered with "?". Exits at the end of its input.
#include <libpq-fe.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "cloud/library_zone.h"

namespace {

struct ConnectionFinish {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct ResultClear {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Connection = std::unique_ptr<PGconn, ConnectionFinish>;
using Result = std::unique_ptr<PGresult, ResultClear>;

std::uint32_t readUint(const char* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// The COPY of the memory zone's payloads in change order; the table is in
// the role's schema, which the default search path finds.
std::string copyStatement(PGconn* connection) {
  auto literal = [&](std::string_view text) {
    char* quoted = PQescapeLiteral(connection, text.data(), text.size());
    std::string value = quoted;
    PQfreemem(quoted);
    return value;
  };
  const orvane::cloud::RecordZoneID zone = orvane::cloud::libraryZoneID();
  return "COPY (SELECT payload FROM orvane_records WHERE zone_id = (SELECT zone_id FROM "
         "orvane_zones WHERE zone_name = " +
         literal(zone.zoneName) + " AND owner_name = " + literal(zone.ownerName) +
         ") ORDER BY change_seq) TO STDOUT (FORMAT binary)";
}

std::string scan(PGconn* connection, const std::string& statement, std::string_view query) {
  Result started(PQexec(connection, statement.c_str()));
  if (PQresultStatus(started.get()) != PGRES_COPY_OUT) {
    return std::string("error: ") + PQerrorMessage(connection);
  }
  long long rows = 0;
  long long bytes = 0;
  long long hits = 0;
  bool header = true;
  for (;;) {
    char* buffer = nullptr;
    const int length = PQgetCopyData(connection, &buffer, 0);
    if (length < 0) break;
    const char* at = buffer;
    const char* end = buffer + length;
    if (header) {
      // Signature, flags, extension length and extension.
      at += 19 + readUint(at + 15, 4);
      header = false;
    }
    // A row: one field, its length (or -1 for NULL), its bytes; the
    // trailer: -1 as the field count.
    if (end - at >= 6 && readUint(at, 2) == 1) {
      const std::uint32_t size = readUint(at + 2, 4);
      ++rows;
      if (size != 0xffffffffu) {
        bytes += size;
        if (query.empty() || memmem(at + 6, size, query.data(), query.size()) != nullptr) ++hits;
      }
    }
    PQfreemem(buffer);
  }
  Result ended(PQgetResult(connection));
  if (PQresultStatus(ended.get()) != PGRES_COMMAND_OK) {
    return std::string("error: ") + PQerrorMessage(connection);
  }
  while (Result rest{PQgetResult(connection)}) {
  }
  return std::to_string(rows) + " " + std::to_string(bytes) + " " + std::to_string(hits);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Usage: orvane-pg-floor URI\n";
    return 2;
  }
  Connection connection(PQconnectdb(argv[1]));
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    std::cerr << "orvane-pg-floor: " << PQerrorMessage(connection.get());
    return 1;
  }
  const std::string statement = copyStatement(connection.get());

  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::string_view command(line);
    std::string reply;
    if (command == "ping") {
      reply = "pong";
    } else if (command == "scan" || command.starts_with("scan ")) {
      reply = scan(connection.get(), statement, command.size() > 5 ? command.substr(5) : "");
    } else {
      reply = "?";
    }
    reply += '\n';
    std::fwrite(reply.data(), 1, reply.size(), stdout);
    std::fflush(stdout);
  }
  return 0;
}

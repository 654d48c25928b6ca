// orvane-library: fills and reads the memory library on this machine, the
// part the companion app plays where the library is a local file.
//
//   orvane-library [--library PATH] import [FILE]   JSON lines in, one record each
//   orvane-library [--library PATH] export          every record out, as JSON lines
//
// The library is the one the server uses (ORVANE_LIBRARY, else the user's
// data folder) unless --library names another. Messages go to standard error;
// every failure exits non-zero and an import that fails writes nothing.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/library_location.h"
#include "cloud/library_zone.h"
#include "cloud/postgres_record_database.h"
#include "cloud/sqlite_record_database.h"
#include "tools/library_lines.h"

namespace orvane::tools {
namespace {

constexpr int kFailure = 1;
constexpr int kUsageError = 2;

constexpr char kUsage[] =
    "Usage: orvane-library [--library PATH] import [FILE]\n"
    "       orvane-library [--library PATH] export\n"
    "       orvane-library --help | --version\n"
    "\n"
    "Fills and reads the Orvane memory library on this machine.\n"
    "\n"
    "  import [FILE]   Reads records from FILE (standard input when FILE is absent\n"
    "                  or \"-\"), one JSON object a line, and stores them all in one\n"
    "                  transaction: a bad line fails the whole import and nothing\n"
    "                  is written. A record replaces the record of the same name.\n"
    "  export          Writes every record to standard output in the same format,\n"
    "                  so that its output imports back unchanged.\n"
    "\n"
    "A line holds \"recordName\" (required), \"recordType\" (default \"Memory\") and\n"
    "at most one of \"payload\" (any JSON value, stored as its compact JSON text)\n"
    "and \"payloadText\" (a string, stored as its exact UTF-8 bytes). Blank lines\n"
    "are skipped.\n"
    "\n"
    "Options:\n"
    "  --library PATH  Use the library file at PATH, or the PostgreSQL library at\n"
    "                  PATH when it is a postgresql:// URI. By default the library is\n"
    "                  $ORVANE_LIBRARY, else $XDG_DATA_HOME/orvane/library.sqlite3,\n"
    "                  else ~/.local/share/orvane/library.sqlite3.\n"
    "  --help          Show this help.\n"
    "  --version       Show the version.\n";

struct Arguments {
  std::optional<std::string> library;
  std::string command;
  std::vector<std::string> operands;
};

void complain(std::string_view message) { std::cerr << "orvane-library: " << message << "\n"; }

int usageError(std::string_view message) {
  complain(message);
  std::cerr << "Try 'orvane-library --help' for more information.\n";
  return kUsageError;
}

// Where the library is, for messages.
std::string whereIs(const cloud::SqliteRecordDatabase& database) { return database.path(); }
std::string whereIs(const cloud::PostgresRecordDatabase& database) { return database.location(); }

template <class Database>
int importRecords(Database& database, const std::string& source) {
  std::ifstream file;
  std::istream* input = &std::cin;
  const bool fromStandardInput = source == "-";
  if (!fromStandardInput) {
    file.open(source, std::ios::binary);
    if (!file) {
      complain("cannot open " + source + ": " + std::strerror(errno));
      return kFailure;
    }
    input = &file;
  }
  const std::string sourceName = fromStandardInput ? "standard input" : source;

  std::vector<cloud::Record> records;
  std::string line;
  for (long number = 1; std::getline(*input, line); ++number) {
    if (isBlankLine(line)) continue;
    auto record = recordFromLine(line, cloud::libraryZoneID());
    if (!record.ok()) {
      complain(sourceName + ", line " + std::to_string(number) + ": " + record.error() +
               "; nothing was imported");
      return kFailure;
    }
    records.push_back(std::move(*record));
  }
  if (input->bad()) {
    complain("cannot read " + sourceName + ": " + std::strerror(errno) + "; nothing was imported");
    return kFailure;
  }

  auto imported = database.importRecords(records);
  if (!imported.ok()) {
    complain(imported.error().description + " Nothing was imported.");
    return kFailure;
  }
  complain("imported " + std::to_string(records.size()) +
           (records.size() == 1 ? " record into " : " records into ") + whereIs(database));
  return 0;
}

template <class Database>
int exportRecords(Database& database) {
  auto page =
      database.recordZoneChanges(cloud::libraryZoneID(), std::nullopt,
                                 std::vector<std::string>{"payload"}, cloud::kNoResultsLimit);
  if (!page.ok()) {
    // No zone yet: the library is empty, and so is its export.
    if (page.error().code == cloud::ErrorCode::zoneNotFound) return 0;
    complain(page.error().description);
    return kFailure;
  }
  // Every line is made before the first is written, so that a record that
  // cannot be exported leaves no partial export behind.
  std::string out;
  for (const auto& result : page->modificationResults) {
    if (!result.ok()) {
      complain("cannot read the record named " + result.recordID.recordName + ": " +
               std::get<cloud::CloudError>(result.outcome).description + " Nothing was exported.");
      return kFailure;
    }
    auto line = lineFromRecord(std::get<cloud::Record>(result.outcome));
    if (!line.ok()) {
      complain(line.error() + "; nothing was exported");
      return kFailure;
    }
    out += *line;
    out += '\n';
  }
  std::cout << out << std::flush;
  if (!std::cout) {
    complain("cannot write to standard output");
    return kFailure;
  }
  return 0;
}

int run(int argc, char** argv) {
  // Options may come anywhere; the first other argument is the command and
  // the rest its operands ("--" ends the options, "-" is an operand).
  Arguments arguments;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    bool isOption = !optionsEnded && argument.starts_with("-") && argument != "-";
    if (!isOption) {
      if (arguments.command.empty()) {
        arguments.command = argument;
      } else {
        arguments.operands.emplace_back(argument);
      }
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help" || argument == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (argument == "--version") {
      std::cout << "orvane-library " ORVANE_VERSION "\n";
      return 0;
    } else if (argument == "--library") {
      if (i + 1 == argc) return usageError("--library needs a path");
      arguments.library = argv[++i];
    } else if (argument.starts_with("--library=")) {
      arguments.library = std::string(argument.substr(std::strlen("--library=")));
    } else {
      return usageError("unknown option " + std::string(argument));
    }
  }
  if (arguments.command.empty()) return usageError("no command given");
  if (arguments.library && arguments.library->empty()) {
    return usageError("--library needs a path");
  }

  const bool isImport = arguments.command == "import";
  if (!isImport && arguments.command != "export") {
    return usageError("unknown command " + arguments.command);
  }
  if (arguments.operands.size() > (isImport ? 1u : 0u)) {
    return usageError("too many arguments for " + arguments.command);
  }

  std::string path;
  if (arguments.library) {
    path = *arguments.library;
  } else {
    auto located = cloud::libraryPathFromEnvironment();
    if (!located.ok()) {
      complain(located.error().description);
      return kFailure;
    }
    path = *located;
  }
  auto runOn = [&](auto& database) {
    if (isImport) {
      return importRecords(database, arguments.operands.empty() ? "-" : arguments.operands[0]);
    }
    return exportRecords(database);
  };
  if (cloud::isPostgresUri(path)) {
    cloud::PostgresRecordDatabase database(path);
    return runOn(database);
  }
  cloud::SqliteRecordDatabase database(path);
  return runOn(database);
}

}  // namespace
}  // namespace orvane::tools

int main(int argc, char** argv) { return orvane::tools::run(argc, argv); }

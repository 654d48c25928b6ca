// Looking into a library file from a test: SQLite's own integrity check,
// every record as stored, and filling a library before a server starts.
#ifndef ORVANE_TESTS_HARDENING_LIBRARY_FILES_H_
#define ORVANE_TESTS_HARDENING_LIBRARY_FILES_H_

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cloud/record_database.h"
#include "tests/support/mcp_lines.h"

namespace orvane::hardening {

// The result of "PRAGMA integrity_check" on the file ("ok" when sound), or a
// sentence saying why the file could not be checked.
std::string integrityCheck(const std::filesystem::path& library);

// Every record of the library zone by record name: its payload bytes
// (nothing for a record without payload). Empty for a library that does not
// exist yet. `library` is a file or a PostgreSQL URI. Fails the calling test
// (ADD_FAILURE) when the library cannot be read.
std::map<std::string, std::optional<std::string>> libraryRecords(
    const std::filesystem::path& library);

// Writes `records` (name and payload text; type "Memory" unless the name is
// "categories" or begins with "list-") into the library zone in one
// transaction, creating the file when needed. Fails the calling test when
// that fails.
void importLibrary(const std::filesystem::path& library,
                   const std::vector<std::pair<std::string, std::string>>& records);

// A memory payload as a new note of the server would hold it, for seeding.
std::string notePayload(const std::string& id, const std::string& title, const std::string& text,
                        bool locked = false);

// One reply line: the parsed object, or nothing when the line is not a JSON
// object.
std::optional<boost::json::object> parseReply(const std::string& line);

// The lines sent to the server and the tool results read back.
using testing::pingLine;
using testing::toolCallLine;
using testing::ToolOutcome;
using testing::toolOutcome;

}  // namespace orvane::hardening

#endif  // ORVANE_TESTS_HARDENING_LIBRARY_FILES_H_

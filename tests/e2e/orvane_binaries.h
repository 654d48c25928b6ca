// The two programs under test and the settings every end-to-end test gives
// them: a library file in a temporary folder, never the user's own, and a
// fixed locale unless a test is about locales.
#ifndef ORVANE_TESTS_E2E_ORVANE_BINARIES_H_
#define ORVANE_TESTS_E2E_ORVANE_BINARIES_H_

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/e2e/server_process.h"

namespace orvane::e2e {

// Paths of the built programs, fixed by the build.
inline constexpr char kServerBinary[] = ORVANE_MCP_BINARY;
inline constexpr char kLibraryBinary[] = ORVANE_LIBRARY_BINARY;

// The locale every test runs under unless it names another.
inline constexpr char kTestLocale[] = "C.UTF-8";

// Environment for either program: ORVANE_LIBRARY = `library`, HOME =
// `home` (so that no fallback can reach the real home folder), LC_ALL =
// `locale`.
EnvironmentChanges programEnvironment(const std::filesystem::path& home,
                                      const std::filesystem::path& library,
                                      std::string_view locale = kTestLocale);

// Runs orvane-mcp on `input` with the folder's library file (which need not
// exist) and the folder as home, and returns how it ended.
ProcessOutcome runServer(const TempFolder& folder, std::string_view input);

// The library file every test keeps in its temporary folder.
std::filesystem::path libraryFile(const TempFolder& folder);

// Runs `orvane-library --library FILE import` with `jsonLines` on standard
// input (one record a line: {"recordName", "recordType", "payload"}).
ProcessOutcome importRecords(const TempFolder& folder, std::string_view jsonLines);

// Runs `orvane-library --library FILE export` and returns how it ended; the
// records are its output, one a line.
ProcessOutcome exportRecords(const TempFolder& folder);

// importRecords() and exportRecords() for the library at `library` (a file
// path or a PostgreSQL URI), with the folder as home.
ProcessOutcome importRecordsInto(const TempFolder& folder, const std::string& library,
                                 std::string_view jsonLines);
ProcessOutcome exportRecordsFrom(const TempFolder& folder, const std::string& library);

// The request line (with its line feed) for a "tools/call" of `tool` with
// `argumentsJson` as "arguments".
std::string toolCallLine(int id, std::string_view tool, std::string_view argumentsJson);

}  // namespace orvane::e2e

#endif  // ORVANE_TESTS_E2E_ORVANE_BINARIES_H_

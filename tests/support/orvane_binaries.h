// The two programs under test and the settings every test that runs them
// gives them: a library in a temporary folder, never the user's own, and a
// fixed locale unless a test is about locales.
#ifndef ORVANE_TESTS_SUPPORT_ORVANE_BINARIES_H_
#define ORVANE_TESTS_SUPPORT_ORVANE_BINARIES_H_

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace orvane::testing {

// Paths of the built programs, fixed by the build. A test program that runs
// one depends on it in its CMakeLists.txt, so that it is built first.
extern const char kServerBinary[];   // orvane-mcp
extern const char kLibraryBinary[];  // orvane-library

// The locale every test runs under unless it names another.
inline constexpr char kTestLocale[] = "C.UTF-8";

// Environment changes for either program: every variable that steers it
// (the POSIX locale variables, ORVANE_LIBRARY, HOME and XDG_*) is removed
// from this process's environment, then ORVANE_LIBRARY = `library` (a file
// or a PostgreSQL URI), HOME = `home` (so that no fallback can reach the
// real home folder) and LC_ALL = `locale` are set. Tests thus never depend on
// the developer's locale or touch the developer's library.
EnvironmentChanges programEnvironment(const std::filesystem::path& home,
                                      const std::filesystem::path& library,
                                      std::string_view locale = kTestLocale);

// Child options with programEnvironment(home, library) and nothing else.
ChildOptions programOptions(const std::filesystem::path& home,
                            const std::filesystem::path& library);

// The library file every test keeps in its temporary folder.
std::filesystem::path libraryFile(const TempFolder& folder);

// Runs orvane-mcp on `input` with the folder's library file (which need not
// exist) and the folder as home, and returns how it ended.
ProcessOutcome runServer(const TempFolder& folder, std::string_view input);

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

}  // namespace orvane::testing

#endif  // ORVANE_TESTS_SUPPORT_ORVANE_BINARIES_H_

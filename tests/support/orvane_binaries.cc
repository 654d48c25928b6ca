/*
 * Runs the two built programs as child processes, with an environment that ties them to a test's
 * folder. The runners take their settings from programEnvironment(), which reads this process's
 * variables and returns a list of changes. The import and export functions that take only a folder
 * pass its library file on to the ones that take a library by name.
 */
#include "tests/support/orvane_binaries.h"

// POSIX leaves this declaration to the program; the array ends with a null pointer.
extern char** environ;

namespace orvane::testing {

const char kServerBinary[] = ORVANE_MCP_BINARY;
const char kLibraryBinary[] = ORVANE_LIBRARY_BINARY;

namespace {

// Variables that change what the programs do; a test sets them itself.
bool steersPrograms(std::string_view name) {
  // LC_CTYPE and XDG_DATA_HOME match by prefix; HOME must match whole, so HOMEBREW_PREFIX stays.
  return name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_") ||
         name == "ORVANE_LIBRARY" || name == "HOME" || name.starts_with("XDG_");
}

}  // namespace

EnvironmentChanges programEnvironment(const std::filesystem::path& home,
                                      const std::filesystem::path& library,
                                      std::string_view locale) {
  EnvironmentChanges changes;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // An entry without '=' gives npos, and substr() then takes the whole text as the name.
    std::string_view name = text.substr(0, text.find('='));
    if (steersPrograms(name)) changes.emplace_back(std::string(name), std::nullopt);
  }
  // These follow the removals, because a name such as HOME may be in the list twice: first
  // removed, then set.
  changes.emplace_back("ORVANE_LIBRARY", library.string());
  changes.emplace_back("HOME", home.string());
  changes.emplace_back("LC_ALL", std::string(locale));
  return changes;
}

ChildOptions programOptions(const std::filesystem::path& home,
                            const std::filesystem::path& library) {
  ChildOptions options;
  options.environment = programEnvironment(home, library);
  return options;
}

std::filesystem::path libraryFile(const TempFolder& folder) {
  return folder.file("library.sqlite3");
}

ProcessOutcome runServer(const TempFolder& folder, std::string_view input) {
  return runProcess(kServerBinary, {}, programEnvironment(folder.path(), libraryFile(folder)),
                    input);
}

ProcessOutcome importRecords(const TempFolder& folder, std::string_view jsonLines) {
  return importRecordsInto(folder, libraryFile(folder).string(), jsonLines);
}

ProcessOutcome exportRecords(const TempFolder& folder) {
  return exportRecordsFrom(folder, libraryFile(folder).string());
}

ProcessOutcome importRecordsInto(const TempFolder& folder, const std::string& library,
                                 std::string_view jsonLines) {
  // The option and ORVANE_LIBRARY name the same library, so the two cannot disagree.
  return runProcess(kLibraryBinary, {"--library", library, "import"},
                    programEnvironment(folder.path(), library), jsonLines);
}

ProcessOutcome exportRecordsFrom(const TempFolder& folder, const std::string& library) {
  return runProcess(kLibraryBinary, {"--library", library, "export"},
                    programEnvironment(folder.path(), library), "");
}

}  // namespace orvane::testing

/*
 * Runs the server and the library tool as child processes for the end-to-end tests, each confined
 * to a test's temporary folder through its environment, and builds the request lines fed to the
 * server.
 */
#include "tests/e2e/orvane_binaries.h"

namespace orvane::e2e {

EnvironmentChanges programEnvironment(const std::filesystem::path& home,
                                      const std::filesystem::path& library,
                                      std::string_view locale) {
  return {{"ORVANE_LIBRARY", library.string()},
          {"HOME", home.string()},
          {"LC_ALL", std::string(locale)}};
}

// Imports, exports and server runs on the same folder must share this path, or the server would
// not find what a test imported.
std::filesystem::path libraryFile(const TempFolder& folder) {
  return folder.file("library.sqlite3");
}

ProcessOutcome runServer(const TempFolder& folder, std::string_view input) {
  // With no arguments, the server is told its library through ORVANE_LIBRARY alone.
  return runProcess(kServerBinary, {}, programEnvironment(folder.path(), libraryFile(folder)),
                    input);
}

ProcessOutcome importRecords(const TempFolder& folder, std::string_view jsonLines) {
  return runProcess(kLibraryBinary, {"--library", libraryFile(folder).string(), "import"},
                    programEnvironment(folder.path(), libraryFile(folder)), jsonLines);
}

ProcessOutcome exportRecords(const TempFolder& folder) {
  return runProcess(kLibraryBinary, {"--library", libraryFile(folder).string(), "export"},
                    programEnvironment(folder.path(), libraryFile(folder)), "");
}

ProcessOutcome importRecordsInto(const TempFolder& folder, const std::string& library,
                                 std::string_view jsonLines) {
  // The library may lie anywhere, while HOME stays in the folder.
  return runProcess(kLibraryBinary, {"--library", library, "import"},
                    programEnvironment(folder.path(), library), jsonLines);
}

ProcessOutcome exportRecordsFrom(const TempFolder& folder, const std::string& library) {
  return runProcess(kLibraryBinary, {"--library", library, "export"},
                    programEnvironment(folder.path(), library), "");
}

// Nothing is escaped: `argumentsJson` must be one complete JSON value without line feeds, since a
// line feed ends the request.
std::string toolCallLine(int id, std::string_view tool, std::string_view argumentsJson) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + std::string(tool) + R"(","arguments":)" +
         std::string(argumentsJson) + "}}\n";
}

}  // namespace orvane::e2e

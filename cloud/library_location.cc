#include "cloud/library_location.h"

#include <cstdlib>
#include <filesystem>

namespace orvane::cloud {
namespace {

// An unset variable and an empty one mean the same, as in the XDG rules.
std::optional<std::string_view> nonEmpty(std::optional<std::string_view> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::optional<std::string_view> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

std::string libraryFileIn(const std::filesystem::path& dataHome) {
  return (dataHome / "orvane" / "library.sqlite3").string();
}

}  // namespace

CloudResult<LibraryLocation> libraryLocation(std::optional<std::string_view> orvaneLibrary,
                                             std::optional<std::string_view> xdgDataHome,
                                             std::optional<std::string_view> home) {
  if (auto path = nonEmpty(orvaneLibrary)) {
    return LibraryLocation{std::string(*path), LibrarySource::orvaneLibrary};
  }
  if (auto dataHome = nonEmpty(xdgDataHome); dataHome && dataHome->front() == '/') {
    return LibraryLocation{libraryFileIn(std::filesystem::path(*dataHome)),
                           LibrarySource::xdgDataHome};
  }
  if (auto homePath = nonEmpty(home); homePath && homePath->front() == '/') {
    return LibraryLocation{libraryFileIn(std::filesystem::path(*homePath) / ".local" / "share"),
                           LibrarySource::home};
  }
  return fail(CloudError{ErrorCode::badContainer,
                         "Cannot find the Orvane library: HOME is not set to an absolute path. Set "
                         "ORVANE_LIBRARY to the path of the library file."});
}

CloudResult<LibraryLocation> libraryLocationFromEnvironment() {
  return libraryLocation(environmentValue(kLibraryEnvironmentVariable),
                         environmentValue("XDG_DATA_HOME"), environmentValue("HOME"));
}

CloudResult<std::string> libraryPath(std::optional<std::string_view> orvaneLibrary,
                                     std::optional<std::string_view> xdgDataHome,
                                     std::optional<std::string_view> home) {
  auto location = libraryLocation(orvaneLibrary, xdgDataHome, home);
  if (!location.ok()) return fail(std::move(location).error());
  return std::move(location.value().path);
}

std::optional<CloudError> checkLibraryName(std::string_view path) {
  auto refuse = [&](const std::string& why) {
    return CloudError{ErrorCode::badContainer,
                      "Cannot use \"" + std::string(path) + "\" as the Orvane library: " + why +
                          ". Set ORVANE_LIBRARY (or --library) to the path of the library file."};
  };
  if (path.empty()) return refuse("the path is empty");
  if (path == ":memory:") {
    return refuse("that names a database kept only in memory, which would lose every write");
  }
  if (path.starts_with("file:")) {
    return refuse("that is a URI, and the library is named by its path (write \"./" +
                  std::string(path) + "\" for a file whose name begins with \"file:\")");
  }
  std::string_view last = path.substr(path.find_last_of('/') + 1);
  if (last.empty() || last == "." || last == "..") return refuse("that names a folder, not a file");
  return std::nullopt;
}

CloudResult<std::string> libraryPathFromEnvironment() {
  auto location = libraryLocationFromEnvironment();
  if (!location.ok()) return fail(std::move(location).error());
  return std::move(location.value().path);
}

}  // namespace orvane::cloud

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

CloudResult<std::string> libraryPath(std::optional<std::string_view> orvaneLibrary,
                                     std::optional<std::string_view> xdgDataHome,
                                     std::optional<std::string_view> home) {
  if (auto path = nonEmpty(orvaneLibrary)) return std::string(*path);
  if (auto dataHome = nonEmpty(xdgDataHome); dataHome && dataHome->front() == '/') {
    return libraryFileIn(std::filesystem::path(*dataHome));
  }
  if (auto homePath = nonEmpty(home); homePath && homePath->front() == '/') {
    return libraryFileIn(std::filesystem::path(*homePath) / ".local" / "share");
  }
  return fail(CloudError{ErrorCode::badContainer,
                         "Cannot find the Orvane library: HOME is not set to an absolute path. Set "
                         "ORVANE_LIBRARY to the path of the library file."});
}

CloudResult<std::string> libraryPathFromEnvironment() {
  return libraryPath(environmentValue(kLibraryEnvironmentVariable),
                     environmentValue("XDG_DATA_HOME"), environmentValue("HOME"));
}

}  // namespace orvane::cloud

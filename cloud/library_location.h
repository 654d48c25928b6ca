// Where the library lives.
//
// ORVANE_LIBRARY, when set, names it: a file, or a PostgreSQL connection URI
// (postgresql://..., see openLibraryDatabase()). Otherwise the library is the
// file "orvane/library.sqlite3" inside the user's data folder of the XDG
// base-directory rules: $XDG_DATA_HOME when that is an absolute path, else
// $HOME/.local/share.
#ifndef ORVANE_CLOUD_LIBRARY_LOCATION_H_
#define ORVANE_CLOUD_LIBRARY_LOCATION_H_

#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_error.h"

namespace orvane::cloud {

// The environment variable that names the library file, overriding the rest.
inline constexpr char kLibraryEnvironmentVariable[] = "ORVANE_LIBRARY";

// Which rule chose the library file.
enum class LibrarySource {
  orvaneLibrary,  // ORVANE_LIBRARY names it
  xdgDataHome,    // inside $XDG_DATA_HOME
  home,           // inside $HOME/.local/share, the default
};

struct LibraryLocation {
  std::string path;
  LibrarySource source;
};

// The library file for the given environment values (nothing: not set), and
// the rule that chose it. An empty value counts as not set. ORVANE_LIBRARY
// is taken as it is; a relative XDG_DATA_HOME is ignored, as the XDG rules
// ask; HOME must be absolute to be used. Fails with badContainer, saying
// what to set, when neither ORVANE_LIBRARY nor HOME is usable. Touches no
// file.
CloudResult<LibraryLocation> libraryLocation(std::optional<std::string_view> orvaneLibrary,
                                             std::optional<std::string_view> xdgDataHome,
                                             std::optional<std::string_view> home);

// libraryLocation() for the process's environment.
CloudResult<LibraryLocation> libraryLocationFromEnvironment();

// The path that libraryLocation() gives.
CloudResult<std::string> libraryPath(std::optional<std::string_view> orvaneLibrary,
                                     std::optional<std::string_view> xdgDataHome,
                                     std::optional<std::string_view> home);

// libraryPath() for the process's environment.
CloudResult<std::string> libraryPathFromEnvironment();

// Why `path` cannot name a library file, or nothing. The library is always a
// file named by its path, so badContainer, with a sentence that says what to
// give instead, for:
//   - the empty path;
//   - ":memory:", SQLite's name for a database that lives only in memory
//     (every write would be lost);
//   - a name beginning with "file:", a URI in SQLite's eyes (a file whose name
//     really begins so can be given as "./file:...");
//   - a path that names a folder: ending in "/", or in "." or "..".
// Touches no file.
std::optional<CloudError> checkLibraryName(std::string_view path);

}  // namespace orvane::cloud

#endif  // ORVANE_CLOUD_LIBRARY_LOCATION_H_

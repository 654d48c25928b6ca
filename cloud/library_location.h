// Where the library lives.
//
// ORVANE_LIBRARY, when set, names it, as exactly one of three things (see
// readLibrarySetting()): the absolute path of a file, a PostgreSQL
// connection URI (postgresql://...), or libpq's key=value connection string.
// Otherwise the library is the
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

// What a library setting names.
enum class LibraryKind {
  file,              // the absolute path of a library file
  postgresUri,       // a postgresql:// or postgres:// URI, in any letter case
  postgresKeywords,  // libpq's key=value connection string ("host=... dbname=...")
};

struct LibrarySetting {
  LibraryKind kind;
  // The setting, or the absolute path a relative one was resolved to.
  std::string value;
  // Whether `value` is a relative path resolved against the working folder.
  bool resolved = false;
};

// How a setting that is a relative path is taken.
enum class RelativePaths {
  // Refused: a server's working folder is wherever its client started it.
  refuse,
  // Resolved against the working folder, as a command run from a shell does.
  resolve,
};

// What `setting` names; `name` is how messages call the setting
// ("ORVANE_LIBRARY", "--library"). Refused with badContainer, with a
// sentence that says what was recognised and what to give instead:
//   - a setting that begins with a blank;
//   - one that begins with "~", which only a shell expands;
//   - a URI of any scheme but postgresql and postgres (a mistyped scheme,
//     "jdbc:postgresql://...", "postgresql:/..."), without repeating it;
//   - a relative path, unless `relative` resolves it;
//   - every name checkLibraryName() refuses.
// A setting that may hold a password is never repeated in a message. Touches
// no file.
CloudResult<LibrarySetting> readLibrarySetting(std::string_view setting, std::string_view name,
                                               RelativePaths relative);

// Whether `path` can name a library file. The library is always a file
// named by its path, so it fails with badContainer, with a sentence that says what to
// give instead, for:
//   - the empty path;
//   - ":memory:", SQLite's name for a database that lives only in memory
//     (every write would be lost);
//   - a name beginning with "file:", a URI in SQLite's eyes (a file whose name
//     really begins so can be given as "./file:...");
//   - a path that names a folder: ending in "/", or in "." or "..".
// Touches no file.
CloudResult<Done> checkLibraryName(std::string_view path);

}  // namespace orvane::cloud

#endif  // ORVANE_CLOUD_LIBRARY_LOCATION_H_

/*
 * Answers two questions about the library by looking at text, without opening anything.
 * libraryLocation() and its variants choose a path from three environment values, and
 * readLibrarySetting() decides whether a setting names a file or a PostgreSQL server. Its file
 * branch passes through checkLibraryName(), while libraryLocation() returns its path without that
 * check. Refusals come back as badContainer errors that tell the user what to set.
 */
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

// The view points into the environment itself and lasts only until the variable is changed;
// libraryLocation() copies what it keeps.
std::optional<std::string_view> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

std::string libraryFileIn(const std::filesystem::path& dataHome) {
  return (dataHome / "orvane" / "library.sqlite3").string();
}

// These tests ignore the locale and accept negative char values, which the <cctype> functions do
// not.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Only `text` is lowered, so `prefix` must be given in lower case: "JDBC:x" matches "jdbc:", but
// nothing matches a prefix with a capital.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The scheme of a setting that reads as a URI ("pgsql" of "pgsql://...",
// "postgresql" of "postgresql:/..."): letters first, then letters, digits,
// "+", "-" or ".", then ":" and "/". Nothing for anything else.
std::optional<std::string_view> uriScheme(std::string_view setting) {
  if (setting.empty() || !isAsciiLetter(setting.front())) return std::nullopt;
  std::size_t end = 1;
  while (end < setting.size() &&
         (isAsciiLetter(setting[end]) || isAsciiDigit(setting[end]) || setting[end] == '+' ||
          setting[end] == '-' || setting[end] == '.')) {
    ++end;
  }
  // The size test guards both reads: for "a:" `end` is 1 and the size 2, so there is no character
  // after the colon to look at.
  if (end + 1 >= setting.size() || setting[end] != ':' || setting[end + 1] != '/') {
    return std::nullopt;
  }
  return setting.substr(0, end);
}

// Whether `setting` is libpq's key=value form: a keyword, blanks, "=".
bool isKeywordString(std::string_view setting) {
  // For "host = db" the keyword ends at 4, the blank is skipped and "=" is found at 5. "/srv/a=b"
  // has no keyword and "lib/a=b" stops at the slash, so both remain paths.
  std::size_t end = 0;
  while (end < setting.size() && (isAsciiLetter(setting[end]) || setting[end] == '_')) ++end;
  if (end == 0) return false;
  while (end < setting.size() && isBlank(setting[end])) ++end;
  return end < setting.size() && setting[end] == '=';
}

// Whether a message may repeat `setting`: not when it may carry a password,
// as a URI's user information or a key=value string does.
bool safeToShow(std::string_view setting) {
  // Leans towards hiding: a plain relative file name such as "a@b" is withheld too, and the
  // message then speaks of the setting by its name.
  return setting.find('@') == std::string_view::npos &&
         setting.find('=') == std::string_view::npos &&
         setting.find("://") == std::string_view::npos;
}

}  // namespace

CloudResult<LibraryLocation> libraryLocation(std::optional<std::string_view> orvaneLibrary,
                                             std::optional<std::string_view> xdgDataHome,
                                             std::optional<std::string_view> home) {
  // Taken as it stands, even when relative; only the two folders below must be absolute.
  if (auto path = nonEmpty(orvaneLibrary)) {
    return LibraryLocation{std::string(*path), LibrarySource::orvaneLibrary};
  }
  // A relative folder is passed over, not refused. With XDG_DATA_HOME "data" and HOME "/home/x"
  // the result is "/home/x/.local/share/orvane/library.sqlite3".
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

CloudResult<Done> checkLibraryName(std::string_view path) {
  auto refuse = [&](const std::string& why) {
    return fail(
        CloudError{ErrorCode::badContainer,
                   "Cannot use \"" + std::string(path) + "\" as the Orvane library: " + why +
                       ". Set ORVANE_LIBRARY (or --library) to the path of the library file."});
  };
  if (path.empty()) return refuse("the path is empty");
  // SQLite gives this name, and names beginning with "file:" where URIs are enabled, a meaning of
  // their own, so neither can be taken as an ordinary path.
  if (path == ":memory:") {
    return refuse("that names a database kept only in memory, which would lose every write");
  }
  if (path.starts_with("file:")) {
    return refuse("that is a URI, and the library is named by its path (write \"./" +
                  std::string(path) + "\" for a file whose name begins with \"file:\")");
  }
  // Without a slash find_last_of() gives npos, and adding 1 wraps to 0, so the whole path is the
  // last part. "/srv/lib/" leaves an empty last part and is refused as a folder.
  std::string_view last = path.substr(path.find_last_of('/') + 1);
  if (last.empty() || last == "." || last == "..") return refuse("that names a folder, not a file");
  return Done{};
}

// The order of the tests decides the answer, since a later test would often accept or describe the
// same text differently. What no test recognises is taken as a relative path.
CloudResult<LibrarySetting> readLibrarySetting(std::string_view setting, std::string_view name,
                                               RelativePaths relative) {
  auto refuse = [&](const std::string& why) {
    const std::string subject = safeToShow(setting) ? "\"" + std::string(setting) + "\""
                                                    : "the " + std::string(name) + " setting";
    return fail(CloudError{ErrorCode::badContainer,
                           "Cannot use " + subject + " as the Orvane library: " + why + ". Set " +
                               std::string(name) +
                               " to the absolute path of the library file, or to a "
                               "postgresql:// URI."});
  };
  auto file = [&](std::string path, bool resolved) -> CloudResult<LibrarySetting> {
    if (auto named = checkLibraryName(path); !named.ok()) return fail(std::move(named).error());
    return LibrarySetting{LibraryKind::file, std::move(path), resolved};
  };
  // Must come first, because front() below needs at least one character. checkLibraryName()
  // supplies the refusal.
  if (setting.empty()) return file(std::string(setting), false);
  if (isBlank(setting.front())) return refuse("it begins with a blank");
  // Has to precede the uriScheme() test, which refuses every URI that reaches it.
  if (startsWithNoCase(setting, "postgresql://") || startsWithNoCase(setting, "postgres://")) {
    return LibrarySetting{LibraryKind::postgresUri, std::string(setting)};
  }
  // Sent to checkLibraryName() for its specific refusals; "file:/x" would otherwise be refused
  // below as a foreign scheme.
  if (setting == ":memory:" || setting.starts_with("file:"))
    return file(std::string(setting), false);
  if (setting.front() == '~') {
    return refuse(
        "it begins with \"~\", which only a shell turns into the home folder, and the program "
        "that starts this one does not");
  }
  if (startsWithNoCase(setting, "jdbc:")) {
    return refuse(
        "it is a JDBC URL (\"jdbc:...\"), which only Java programs read; give the postgresql:// "
        "URI that follows \"jdbc:\"");
  }
  if (auto scheme = uriScheme(setting)) {
    // Ten is the length of "postgresql", so "postgresql:/db" gets the hint about the missing
    // slash. A longer scheme such as "postgresql+ssh" falls through to the general refusal.
    if (startsWithNoCase(*scheme, "postgres") && scheme->size() <= 10) {
      return refuse("it begins with \"" + std::string(*scheme) + ":\" but not with \"" +
                    std::string(*scheme) + "://\"");
    }
    // A scheme of more than 32 characters is not quoted, which keeps the message short.
    if (scheme->size() <= 32) {
      return refuse("it is a URI of the scheme \"" + std::string(*scheme) +
                    "\", and only postgresql:// and postgres:// URIs name a library");
    }
    return refuse("it is a URI, and only postgresql:// and postgres:// URIs name a library");
  }
  // Comes before the relative paths, so "a=b" is a connection string; a file of that name has to
  // be written "./a=b".
  if (isKeywordString(setting)) {
    return LibrarySetting{LibraryKind::postgresKeywords, std::string(setting)};
  }
  if (setting.front() == '/') return file(std::string(setting), false);
  if (relative == RelativePaths::refuse) {
    return refuse(
        "it is a relative path, which would be taken from whatever folder the program that "
        "starts this one happens to use");
  }
  // With an error code, a working folder that cannot be found becomes a refusal instead of an
  // exception.
  std::error_code failed;
  std::filesystem::path absolute =
      std::filesystem::absolute(std::filesystem::path(setting), failed);
  if (failed) {
    return refuse("it is a relative path, and the working folder cannot be found (" +
                  failed.message() + ")");
  }
  // Folds "." and ".." by text alone, without following links: "../a.db" in /srv/x becomes
  // "/srv/a.db". A trailing slash survives, so "lib/" is still refused as a folder.
  return file(absolute.lexically_normal().string(), true);
}

// Returns whatever ORVANE_LIBRARY holds, a PostgreSQL URI included; telling the kinds apart is the
// work of readLibrarySetting().
CloudResult<std::string> libraryPathFromEnvironment() {
  auto location = libraryLocationFromEnvironment();
  if (!location.ok()) return fail(std::move(location).error());
  return std::move(location.value().path);
}

}  // namespace orvane::cloud

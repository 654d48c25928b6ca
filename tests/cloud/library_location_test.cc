/*
 * Checks how the place of the library is chosen from three optional values, and how a single
 * setting is classified or refused. Both tests walk a table of cases, one row per rule, and report
 * failures under the row's name or setting. The first covers precedence between the values; the
 * second covers the shape of one value, read twice, with relative paths refused and then resolved.
 * Refusals are compared by their whole message, so a change of wording in the second group must be
 * made here too.
 */
#include "cloud/library_location.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::cloud {
namespace {

// The override comes first, then the XDG data home, then the home folder. An empty value counts as
// unset at each step, and a relative XDG value is passed over: "data" with home "/home/ann" gives
// the path under home, and without a home gives no location at all.
TEST(LibraryLocationTest, ChoosesByTheXdgRules) {
  using Value = std::optional<std::string_view>;
  // Distinct from "", which is a value that was set but is empty; the rows check that both lead to
  // the same choice.
  const Value unset;
  struct Case {
    const char* name;
    Value orvaneLibrary, xdgDataHome, home;
    const char* expected;  // nullptr: no usable location
    LibrarySource source;  // the rule that chose it (when there is one)
  } cases[] = {
      {"home only", unset, unset, "/home/ann", "/home/ann/.local/share/orvane/library.sqlite3",
       LibrarySource::home},
      {"xdg data home", unset, "/data", "/home/ann", "/data/orvane/library.sqlite3",
       LibrarySource::xdgDataHome},
      {"xdg trailing slash", unset, "/data/", "/home/ann", "/data/orvane/library.sqlite3",
       LibrarySource::xdgDataHome},
      {"relative xdg is ignored", unset, "data", "/home/ann",
       "/home/ann/.local/share/orvane/library.sqlite3", LibrarySource::home},
      {"empty xdg is unset", unset, "", "/home/ann",
       "/home/ann/.local/share/orvane/library.sqlite3", LibrarySource::home},
      {"override wins", "/srv/lib.db", "/data", "/home/ann", "/srv/lib.db",
       LibrarySource::orvaneLibrary},
      {"override taken as given", "lib.db", unset, unset, "lib.db", LibrarySource::orvaneLibrary},
      {"empty override is unset", "", unset, "/home/ann",
       "/home/ann/.local/share/orvane/library.sqlite3", LibrarySource::home},
      {"xdg without home", unset, "/data", unset, "/data/orvane/library.sqlite3",
       LibrarySource::xdgDataHome},
      {"nothing set", unset, unset, unset, nullptr, LibrarySource::home},
      {"empty home", unset, unset, "", nullptr, LibrarySource::home},
      {"relative home", unset, unset, "home/ann", nullptr, LibrarySource::home},
      {"relative xdg, no home", unset, "data", unset, nullptr, LibrarySource::home},
  };
  for (const auto& c : cases) {
    // An override is handed on without a check of its shape: "lib.db" comes back as it is,
    // although readLibrarySetting() in the test below can refuse a relative path.
    auto path = libraryPath(c.orvaneLibrary, c.xdgDataHome, c.home);
    if (c.expected == nullptr) {
      ASSERT_FALSE(path.ok()) << c.name;
      EXPECT_EQ(path.error().code, ErrorCode::badContainer) << c.name;
      // The message has to name the variable the user can set to get out of this state.
      EXPECT_NE(path.error().description.find("ORVANE_LIBRARY"), std::string::npos) << c.name;
    } else {
      ASSERT_TRUE(path.ok()) << c.name << ": " << path.error().description;
      EXPECT_EQ(*path, c.expected) << c.name;
      // The two functions must agree on the path; libraryLocation() also tells which rule chose
      // it. Rows without a location never get here, so their source is not compared.
      auto location = libraryLocation(c.orvaneLibrary, c.xdgDataHome, c.home);
      ASSERT_TRUE(location.ok()) << c.name;
      EXPECT_EQ(location->path, c.expected) << c.name;
      EXPECT_EQ(location->source, c.source) << c.name;
    }
  }
}

// A setting is an absolute path, a postgresql:// URI or a key=value
// connection string, and nothing else: every other shape is refused with a
// message that says what it looked like, before anything is touched.
TEST(LibraryLocationTest, ASettingIsExactlyOneOfThreeThings) {
  const std::string cwd = std::filesystem::current_path().string();
  // The ending shared by the refusals in the table.
  const std::string advice =
      ". Set ORVANE_LIBRARY to the absolute path of the library file, or to a postgresql:// URI.";
  // Stands in for the usual opening, which quotes the setting, in rows whose value could carry a
  // password.
  const std::string hidden = "Cannot use the ORVANE_LIBRARY setting as the Orvane library: ";
  struct Case {
    std::string setting;
    std::optional<LibraryKind> kind;  // nothing: refused
    std::string expected;             // the value, or the whole message
    std::string resolvedTo = {};      // for RelativePaths::resolve, when it differs
  } cases[] = {
      {"/srv/orvane/library.sqlite3", LibraryKind::file, "/srv/orvane/library.sqlite3"},
      {"postgresql://ann@db/orvane", LibraryKind::postgresUri, "postgresql://ann@db/orvane"},
      {"POSTGRES://db", LibraryKind::postgresUri, "POSTGRES://db"},
      {"PostgreSQL://db", LibraryKind::postgresUri, "PostgreSQL://db"},
      {"host=db dbname=orvane", LibraryKind::postgresKeywords, "host=db dbname=orvane"},
      {"service = orvane", LibraryKind::postgresKeywords, "service = orvane"},
      {"postgre://ann:pw@db/orvane", std::nullopt,
       hidden +
           "it is a URI of the scheme \"postgre\", and only postgresql:// and postgres:// URIs "
           "name a library" +
           advice},
      {"pgsql://ann:pw@db/orvane", std::nullopt,
       hidden +
           "it is a URI of the scheme \"pgsql\", and only postgresql:// and postgres:// URIs "
           "name a library" +
           advice},
      {"postgresql:/db/orvane", std::nullopt,
       "Cannot use \"postgresql:/db/orvane\" as the Orvane library: it begins with "
       "\"postgresql:\" but not with \"postgresql://\"" +
           advice},
      {"jdbc:postgresql://db/orvane?user=ann&password=pw", std::nullopt,
       hidden +
           "it is a JDBC URL (\"jdbc:...\"), which only Java programs read; give the "
           "postgresql:// URI that follows \"jdbc:\"" +
           advice},
      {" postgresql://ann:pw@db/orvane", std::nullopt, hidden + "it begins with a blank" + advice},
      {"\t/srv/library.sqlite3", std::nullopt,
       "Cannot use \"\t/srv/library.sqlite3\" as the Orvane library: it begins with a blank" +
           advice},
      {"~/orvane/library.sqlite3", std::nullopt,
       "Cannot use \"~/orvane/library.sqlite3\" as the Orvane library: it begins with \"~\", "
       "which only a shell turns into the home folder, and the program that starts this one "
       "does not" +
           advice},
      {"orvane/library.sqlite3", std::nullopt,
       "Cannot use \"orvane/library.sqlite3\" as the Orvane library: it is a relative path, "
       "which would be taken from whatever folder the program that starts this one happens to "
       "use" +
           advice,
       cwd + "/orvane/library.sqlite3"},
      {"./library.sqlite3", std::nullopt,
       "Cannot use \"./library.sqlite3\" as the Orvane library: it is a relative path, which "
       "would be taken from whatever folder the program that starts this one happens to use" +
           advice,
       cwd + "/library.sqlite3"},
  };
  // Each row is read in both modes, and the second reading is judged against the first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    auto read = readLibrarySetting(c.setting, kLibraryEnvironmentVariable, RelativePaths::refuse);
    if (c.kind) {
      ASSERT_TRUE(read.ok()) << read.error().description;
      EXPECT_EQ(read->kind, *c.kind);
      EXPECT_EQ(read->value, c.expected);
      EXPECT_FALSE(read->resolved);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().code, ErrorCode::badContainer);
      EXPECT_EQ(read.error().description, c.expected);
      // The rows with a password use "pw" for it, in the user part of a URI or in its query, and
      // no message may repeat it.
      EXPECT_EQ(read.error().description.find("pw"), std::string::npos);
    }
    // A command run from a shell takes a relative path from its working
    // folder, and nothing else differently.
    auto resolved =
        readLibrarySetting(c.setting, kLibraryEnvironmentVariable, RelativePaths::resolve);
    // Filled in only for the two relative paths, the rows where the modes differ. The result is
    // absolute and tidied: "./library.sqlite3" becomes the working folder plus "/library.sqlite3".
    if (!c.resolvedTo.empty()) {
      ASSERT_TRUE(resolved.ok()) << resolved.error().description;
      EXPECT_EQ(resolved->kind, LibraryKind::file);
      EXPECT_EQ(resolved->value, c.resolvedTo);
      EXPECT_TRUE(resolved->resolved);
    } else {
      // Elsewhere both modes accept or refuse alike and with the same message, so
      // "~/orvane/library.sqlite3" stays refused and is not taken for a folder named "~".
      EXPECT_EQ(resolved.ok(), read.ok());
      if (!resolved.ok()) {
        EXPECT_EQ(resolved.error().description, read.error().description);
      }
    }
  }
}

}  // namespace
}  // namespace orvane::cloud

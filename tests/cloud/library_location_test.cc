#include "cloud/library_location.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvane::cloud {
namespace {

TEST(LibraryLocationTest, ChoosesByTheXdgRules) {
  using Value = std::optional<std::string_view>;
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
    auto path = libraryPath(c.orvaneLibrary, c.xdgDataHome, c.home);
    if (c.expected == nullptr) {
      ASSERT_FALSE(path.ok()) << c.name;
      EXPECT_EQ(path.error().code, ErrorCode::badContainer) << c.name;
      EXPECT_NE(path.error().description.find("ORVANE_LIBRARY"), std::string::npos) << c.name;
    } else {
      ASSERT_TRUE(path.ok()) << c.name << ": " << path.error().description;
      EXPECT_EQ(*path, c.expected) << c.name;
      auto location = libraryLocation(c.orvaneLibrary, c.xdgDataHome, c.home);
      ASSERT_TRUE(location.ok()) << c.name;
      EXPECT_EQ(location->path, c.expected) << c.name;
      EXPECT_EQ(location->source, c.source) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvane::cloud

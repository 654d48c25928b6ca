// What ORVANE_LIBRARY may name, through the real programs: names that SQLite
// would read as a URI or as a database of its own, relative paths, "~" and
// mistyped URIs are refused with a clear message, before anything is created
// (a write that a later session cannot find would be acknowledged
// otherwise); no message shows a password, whatever the setting looks like;
// and the texts of errors about a path of any bytes are valid UTF-8 on the
// wire.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/utf8.h"
#include "tests/hardening/library_files.h"
#include "tests/support/orvane_binaries.h"

namespace orvane::hardening {
namespace {

using testing::ChildOptions;
using testing::ChildProcess;
using testing::kLibraryBinary;
using testing::kServerBinary;
using testing::ProcessOutcome;
using testing::programOptions;
using testing::TempFolder;

namespace fs = std::filesystem;

ToolOutcome callOnce(ChildProcess& server, std::int64_t id, const std::string& tool,
                     const boost::json::object& arguments, std::string* line = nullptr) {
  EXPECT_TRUE(server.write(toolCallLine(id, tool, arguments)));
  auto reply = server.readLine(std::chrono::seconds(20));
  if (!reply) return {"<no reply>", false};
  if (line != nullptr) *line = *reply;
  auto parsed = parseReply(*reply);
  if (!parsed || !toolOutcome(*parsed)) return {*reply, false};
  return *toolOutcome(*parsed);
}

TEST(LibrarySettingTest, NamesThatAreNoLibraryFileAreRefusedAndCreateNothing) {
  TempFolder folder;
  const fs::path work = folder.file("work");
  fs::create_directories(work);
  for (const std::string& setting :
       {std::string(":memory:"), std::string("file:library.sqlite3?mode=memory"),
        "file:" + (work / "library.sqlite3").string(), std::string("data/orvane/")}) {
    SCOPED_TRACE(setting);
    // Two sessions: the second must not be told of a note the first could
    // not have stored.
    for (int session = 0; session < 2; ++session) {
      ChildOptions options = programOptions(folder.path(), setting);
      options.workingDirectory = work;
      ChildProcess server(kServerBinary, options);
      ToolOutcome created = callOnce(server, 1, "create_memory", {{"title", "T"}, {"text", "x"}});
      ToolOutcome found = callOnce(server, 2, "search_memories", {});
      for (const ToolOutcome& outcome : {created, found}) {
        EXPECT_TRUE(outcome.isError) << outcome.text;
        EXPECT_TRUE(
            outcome.text.starts_with("Cannot use \"" + setting + "\" as the Orvane library: "))
            << outcome.text;
      }
      ProcessOutcome end = server.finish();
      EXPECT_EQ(end.exitCode, 0) << end.describe();
    }
    EXPECT_TRUE(fs::is_empty(work)) << "something was created for " << setting;
  }
}

TEST(LibrarySettingTest, ErrorAboutAPathOfForeignBytesIsValidUtf8) {
  TempFolder folder;
  // The library's folder is a file, so every call fails naming the path.
  const fs::path blocked = folder.file("\xff\xfe");
  std::ofstream(blocked) << "not a folder";
  ChildProcess server(kServerBinary, programOptions(folder.path(), blocked / "library.sqlite3"));
  for (const char* tool : {"search_memories", "create_memory"}) {
    std::string line;
    ToolOutcome outcome = callOnce(server, 1, tool, {{"title", "T"}, {"text", "x"}}, &line);
    EXPECT_TRUE(outcome.isError) << line;
    EXPECT_TRUE(text::isValidUtf8(line)) << tool << ": " << line;
    EXPECT_NE(
        outcome.text.find(folder.path().string() + "/\xEF\xBF\xBD\xEF\xBF\xBD/library.sqlite3"),
        std::string::npos)
        << outcome.text;
  }
  EXPECT_EQ(server.finish().exitCode, 0);
}

// Settings a user writes by mistake into a client's configuration, which
// does not expand "~" nor start the server in a known folder.
TEST(LibrarySettingTest, RelativeTildeAndMistypedSettingsAreRefusedInEveryAnswer) {
  TempFolder folder;
  const fs::path work = folder.file("work");
  fs::create_directories(work);
  const std::string advice =
      ". Set ORVANE_LIBRARY to the absolute path of the library file, or to a postgresql:// URI.";
  struct Case {
    std::string setting;
    std::string message;
  } cases[] = {
      {"~/orvane/library.sqlite3",
       "Cannot use \"~/orvane/library.sqlite3\" as the Orvane library: it begins with \"~\", "
       "which only a shell turns into the home folder, and the program that starts this one "
       "does not" +
           advice},
      {"library.sqlite3",
       "Cannot use \"library.sqlite3\" as the Orvane library: it is a relative path, which would "
       "be taken from whatever folder the program that starts this one happens to use" +
           advice},
      {"pgsql://ann:Secret1@127.0.0.1/orvane",
       "Cannot use the ORVANE_LIBRARY setting as the Orvane library: it is a URI of the scheme "
       "\"pgsql\", and only postgresql:// and postgres:// URIs name a library" +
           advice},
      {" postgresql://ann:Secret1@127.0.0.1/orvane",
       "Cannot use the ORVANE_LIBRARY setting as the Orvane library: it begins with a blank" +
           advice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    ChildOptions options = programOptions(folder.path(), c.setting);
    options.workingDirectory = work;
    ChildProcess server(kServerBinary, options);
    std::int64_t id = 0;
    for (const auto& [tool, arguments] : std::vector<std::pair<std::string, boost::json::object>>{
             {"create_memory", {{"title", "T"}, {"text", "x"}}},
             {"search_memories", {}},
             {"get_memory", {{"memory_id", "00000000-0000-0000-0000-000000000001"}}},
             {"update_memory",
              {{"memory_id", "00000000-0000-0000-0000-000000000001"}, {"title", "U"}}},
             {"list_categories", {}},
             {"list_lists", {}}}) {
      ToolOutcome outcome = callOnce(server, ++id, tool, arguments);
      EXPECT_TRUE(outcome.isError) << tool << ": " << outcome.text;
      EXPECT_EQ(outcome.text, c.message) << tool;
    }
    ProcessOutcome end = server.finish();
    EXPECT_EQ(end.exitCode, 0) << end.describe();
    EXPECT_EQ(end.err, "");
    EXPECT_TRUE(fs::is_empty(work)) << "something was created";
  }
}

// orvane-library runs from a shell: a relative path is the file in its
// working folder, and it says which absolute path it used; "~" it refuses.
TEST(LibrarySettingTest, LibraryToolResolvesRelativePathsAndRefusesTilde) {
  TempFolder folder;
  const fs::path work = folder.file("work");
  fs::create_directories(work / "sub");
  auto run = [&](const std::string& setting, std::vector<std::string> args, bool asOption,
                 std::string_view input) {
    ChildOptions options = programOptions(folder.path(), asOption ? "" : setting);
    options.workingDirectory = work;
    if (asOption) args.insert(args.begin(), "--library=" + setting);
    options.args = std::move(args);
    return testing::runProcess(kLibraryBinary, options, input);
  };
  const std::string line =
      R"({"recordName":"A","recordType":"Note","payloadText":"{\"title\":\"t\"}"})"
      "\n";
  for (bool asOption : {false, true}) {
    SCOPED_TRACE(asOption ? "--library" : "ORVANE_LIBRARY");
    const std::string name = asOption ? "--library" : "ORVANE_LIBRARY";
    ProcessOutcome imported = run("sub/library.sqlite3", {"import"}, asOption, line);
    EXPECT_EQ(imported.exitCode, 0) << imported.describe();
    const std::string absolute = (work / "sub" / "library.sqlite3").string();
    EXPECT_TRUE(fs::exists(absolute));
    EXPECT_NE(imported.err.find(absolute), std::string::npos) << imported.err;
    ProcessOutcome status = run("sub/library.sqlite3", {"status"}, asOption, "");
    EXPECT_EQ(status.exitCode, 0) << status.describe();
    EXPECT_TRUE(status.out.starts_with("Library: " + absolute + "\n")) << status.out;
    EXPECT_NE(status.out.find("(the relative path \"sub/library.sqlite3\" in the working folder)"),
              std::string::npos)
        << status.out;
    fs::remove(absolute);

    ProcessOutcome tilde = run("~/library.sqlite3", {"import"}, asOption, line);
    EXPECT_NE(tilde.exitCode, 0);
    EXPECT_NE(tilde.err.find("Cannot use \"~/library.sqlite3\" as the Orvane library: it begins "
                             "with \"~\""),
              std::string::npos)
        << tilde.err;
    EXPECT_NE(tilde.err.find("Set " + name + " to the absolute path"), std::string::npos)
        << tilde.err;
    EXPECT_TRUE(fs::is_empty(work / "sub"));
    EXPECT_FALSE(fs::exists(work / "~"));
  }
}

// A password pasted into the URI without percent-encoding, holding any URI
// delimiter: no message shows any of it, not the tool answer, nor standard
// error, nor orvane-library's output. No server listens on the port, so
// each setting that libpq reads is tried and fails to connect.
TEST(LibrarySettingTest, NoMessageShowsAPasswordWhateverItHolds) {
  TempFolder folder;
  for (char delimiter : std::string(":/?#[]@% ,=&'\"\\")) {
    const std::string password = std::string("Tr0ub4dor") + delimiter + "3xkQ";
    for (const std::string& setting :
         {"postgresql://eve1:" + password + "@127.0.0.1:1/orvane",
          "postgres://eve1:" + password + "@127.0.0.1:1/orvane?connect_timeout=5",
          "postgresql://eve1:" + password + "@localhost:1,127.0.0.1:1/orvane",
          "host=127.0.0.1 port=1 user=eve1 password=" + password}) {
      SCOPED_TRACE(setting);
      auto showsPassword = [&](const std::string& text) {
        return text.find("Tr0ub4dor") != std::string::npos ||
               text.find("3xkQ") != std::string::npos;
      };
      ChildProcess server(kServerBinary, programOptions(folder.path(), setting));
      for (const char* tool : {"search_memories", "create_memory"}) {
        ToolOutcome outcome = callOnce(server, 1, tool, {{"title", "T"}, {"text", "x"}});
        EXPECT_TRUE(outcome.isError) << outcome.text;
        EXPECT_FALSE(showsPassword(outcome.text)) << outcome.text;
        EXPECT_NE(outcome.text.find("Orvane library"), std::string::npos) << outcome.text;
      }
      ProcessOutcome end = server.finish();
      EXPECT_FALSE(showsPassword(end.err)) << end.err;
      ChildOptions options = programOptions(folder.path(), setting);
      options.args = {"status"};
      ProcessOutcome status = testing::runProcess(kLibraryBinary, options, "");
      EXPECT_NE(status.exitCode, 0);
      EXPECT_FALSE(showsPassword(status.out)) << status.out;
      EXPECT_FALSE(showsPassword(status.err)) << status.err;
    }
  }
}

}  // namespace
}  // namespace orvane::hardening

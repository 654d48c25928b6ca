// What ORVANE_LIBRARY may name, through the real server: names that SQLite
// would read as a URI or as a database of its own are refused with a clear
// message, before anything is created (a write that a later session cannot
// find would be acknowledged otherwise), and the texts of errors about a path
// of any bytes are valid UTF-8 on the wire.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/utf8.h"
#include "tests/hardening/library_files.h"
#include "tests/support/orvane_binaries.h"

namespace orvane::hardening {
namespace {

using testing::ChildOptions;
using testing::ChildProcess;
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

}  // namespace
}  // namespace orvane::hardening

// orvane-library as its users run it: the real binary on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/orvane_binaries.h"
#include "tests/support/temp_folder.h"

namespace orvane::tools {
namespace {

namespace fs = std::filesystem;

using testing::ProcessOutcome;
using testing::writeFile;

// Gives each test a temporary folder of its own and one way to start the tool in it. GoogleTest
// builds a new fixture object for each test, so names such as lib.sqlite3 can be used again from
// test to test, and a check that a file was not created does not depend on what ran before.
class OrvaneLibraryToolTest : public ::testing::Test {
 protected:
  // Runs the tool in the test's folder with a clean environment: `environment`
  // (assignments like "HOME=/x") and `arguments` are passed through a shell.
  ProcessOutcome run(const std::string& arguments, const std::string& environment = "") {
    testing::ChildOptions options;
    // env -i drops the inherited environment, so a HOME, XDG_DATA_HOME or ORVANE_LIBRARY set where
    // the tests run cannot choose the library; a test that needs one passes it in. Each exec
    // replaces the process before it, so the exit code is the tool's own. The program's path is
    // quoted but `arguments` is not: the shell splits it into words and acts on quotes and
    // redirections in it, such as "< exported.jsonl".
    options.args = {"-c", "exec env -i PATH=/usr/bin:/bin " + environment + " '" +
                              std::string(testing::kLibraryBinary) + "' " + arguments};
    // Relative names in `arguments` resolve here, so a test can pass "lib.sqlite3" to the tool and
    // look for the same file under folder_.path().
    options.workingDirectory = folder_.path();
    return testing::runProcess("/bin/sh", options, "");
  }

  testing::TempFolder folder_;
};

// Lines as export writes them: in the order of their last change, payloads
// kept exactly.
constexpr char kExportedLines[] =
    R"({"recordName":"0B1E8C3A-5F0D-4C7E-9A2B-3D4E5F6A7B8C","recordType":"Memory","updatedAt":769460564.5,"payload":{"id":"0B1E8C3A-5F0D-4C7E-9A2B-3D4E5F6A7B8C","title":"Caf\u00e9 \"notes\"","tags":["a/b"],"score":2.5}})"
    "\n"
    R"({"recordName":"categories","recordType":"Categories","payloadText":"{\"categories\": [\"Work\"]}"})"
    "\n"
    R"({"recordName":"list-1","recordType":"List"})"
    "\n";

TEST_F(OrvaneLibraryToolTest, ExportThenImportRoundTripsByteForByte) {
  // The empty line and the line of three spaces at the end must be skipped: taken for records,
  // they would fail the import or show up in the export below.
  writeFile(folder_.path() / "in.jsonl", std::string(kExportedLines) + "\n   \n");
  ProcessOutcome imported = run("--library first.sqlite3 import in.jsonl");
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  // Import reports on standard error, so its standard output stays empty even when it succeeds.
  EXPECT_TRUE(imported.out.empty());

  ProcessOutcome exported = run("--library first.sqlite3 export");
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  // \u00e9 comes back as its UTF-8 bytes, the form the stored payload has.
  std::string expected = kExportedLines;
  // The constant is a raw string, so the escape is six characters of text, a backslash and
  // "u00e9"; they give way to the two bytes C3 A9. Everything else, the escaped quotes included,
  // must come back unchanged.
  expected.replace(expected.find("\\u00e9"), 6, "\xc3\xa9");
  EXPECT_EQ(exported.out, expected);

  writeFile(folder_.path() / "exported.jsonl", exported.out);
  // Without a file operand, import reads standard input, which the shell connects to the file
  // here. The text is already in the form export writes, so the second export must equal the first
  // with no replacement.
  ASSERT_EQ(run("--library second.sqlite3 import < exported.jsonl").exitCode, 0);
  EXPECT_EQ(run("--library second.sqlite3 export").out, exported.out);
}

TEST_F(OrvaneLibraryToolTest, ImportReplacesRecordsOfTheSameName) {
  writeFile(folder_.path() / "one.jsonl", R"({"recordName":"A","payloadText":"old"})"
                                          "\n");
  writeFile(folder_.path() / "two.jsonl", R"({"recordName":"A","payloadText":"new"})"
                                          "\n");
  ASSERT_EQ(run("--library lib.sqlite3 import one.jsonl").exitCode, 0);
  // The option may also follow the command and its operand, and the next call joins it to its
  // value with "=". All three spellings must reach the same file, or the export would not show the
  // new payload.
  ASSERT_EQ(run("import two.jsonl --library lib.sqlite3").exitCode, 0);
  // One line in the output shows that the second import replaced "A" and did not add a second
  // record. The record type was not given in either input; export writes it as "Memory".
  EXPECT_EQ(run("--library=lib.sqlite3 export").out,
            R"({"recordName":"A","recordType":"Memory","payloadText":"new"})"
            "\n");
}

TEST_F(OrvaneLibraryToolTest, BadLineFailsTheWholeImport) {
  writeFile(folder_.path() / "in.jsonl", R"({"recordName":"A"})"
                                         "\n"
                                         R"({"recordName":"B","payLoad":{}})"
                                         "\n");
  ProcessOutcome outcome = run("--library lib.sqlite3 import in.jsonl");
  EXPECT_NE(outcome.exitCode, 0);
  EXPECT_NE(outcome.err.find("line 2"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("payLoad"), std::string::npos) << outcome.err;
  // The valid first line must not be kept either: after a failed import into a new library, not
  // even the file exists.
  EXPECT_FALSE(fs::exists(folder_.path() / "lib.sqlite3"));
}

TEST_F(OrvaneLibraryToolTest, FailuresExitNonZeroWithAMessage) {
  // 4096 bytes of "x" exist as a file but lack the header of an SQLite database, so opening the
  // library has to fail on its content, not on its absence.
  writeFile(folder_.path() / "broken.sqlite3", std::string(4096, 'x'));
  writeFile(folder_.path() / "bom.jsonl", "\xEF\xBB\xBF{\"recordName\":\"A\"}\n");
  struct Case {
    const char* name;
    const char* arguments;
    const char* environment;
    // A part of the expected standard error, not the whole text, so the wording around it can
    // change without breaking the case.
    const char* message;
  } cases[] = {
      {"missing input", "--library lib.sqlite3 import nowhere.jsonl", "", "nowhere.jsonl"},
      {"unreadable library", "--library broken.sqlite3 export", "", "broken.sqlite3"},
      {"unknown command", "--library lib.sqlite3 frobnicate", "", "unknown command"},
      {"no command", "--library lib.sqlite3", "", "no command"},
      {"unknown option", "--frob export", "", "unknown option"},
      {"extra operand", "--library lib.sqlite3 export more", "", "too many arguments"},
      {"no library location", "export", "", "ORVANE_LIBRARY"},
      {"strict outside import", "--library lib.sqlite3 --strict export", "", "--strict"},
      {"remove without names", "--library lib.sqlite3 remove", "", "remove needs"},
      {"status with an operand", "--library lib.sqlite3 status now", "", "too many arguments"},
      {"byte-order mark", "--library lib.sqlite3 import bom.jsonl", "",
       "bom.jsonl, line 1: the line starts with a byte-order mark"},
      // Names SQLite would take for a database of its own: an import there
      // would report success and keep nothing.
      {"memory database", "--library :memory: import in.jsonl", "", "Cannot use \":memory:\""},
      {"URI", "--library 'file:lib.sqlite3?mode=memory' import in.jsonl", "", "that is a URI"},
      {"URI in the environment", "export", "ORVANE_LIBRARY=file:lib.sqlite3", "that is a URI"},
      {"folder", "--library data/ import in.jsonl", "", "names a folder"},
  };
  // The input is valid and in place before the loop runs, so the cases that import it into
  // ":memory:", a URI or "data/" can fail on the library's location alone.
  writeFile(folder_.path() / "in.jsonl", R"({"recordName":"A"})"
                                         "\n");
  for (const auto& c : cases) {
    ProcessOutcome outcome = run(c.arguments, c.environment);
    EXPECT_NE(outcome.exitCode, 0) << c.name;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.name << ": " << outcome.err;
    // Standard output carries exported records, so a failure must leave it empty; a message there
    // would end up in a redirected export as if it were data.
    EXPECT_TRUE(outcome.out.empty()) << c.name;
  }
  // Checked once after the loop, since the cases share this name: a single one that created the
  // library, even as an empty file, fails here.
  EXPECT_FALSE(fs::exists(folder_.path() / "lib.sqlite3"));
  EXPECT_FALSE(fs::exists(folder_.path() / "data"));
}

TEST_F(OrvaneLibraryToolTest, FindsTheLibraryLikeTheServer) {
  writeFile(folder_.path() / "in.jsonl", R"({"recordName":"A"})"
                                         "\n");
  const std::string home = folder_.path().string() + "/home";
  // The test does not create the home folder, so import has to make the whole chain of folders
  // down to the library file.
  ASSERT_EQ(run("import in.jsonl", "HOME='" + home + "'").exitCode, 0);
  EXPECT_TRUE(fs::exists(home + "/.local/share/orvane/library.sqlite3"));

  const std::string data = folder_.path().string() + "/data";
  // HOME is still set, so this shows that XDG_DATA_HOME goes before the default below the home
  // folder.
  ASSERT_EQ(run("import in.jsonl", "HOME='" + home + "' XDG_DATA_HOME='" + data + "'").exitCode, 0);
  EXPECT_TRUE(fs::exists(data + "/orvane/library.sqlite3"));

  ProcessOutcome overridden =
      run("export", "HOME='" + home + "' ORVANE_LIBRARY='" + data + "/orvane/library.sqlite3'");
  EXPECT_EQ(overridden.out, R"({"recordName":"A","recordType":"Memory"})"
                            "\n");
}

TEST_F(OrvaneLibraryToolTest, ExportOfAMissingLibraryIsEmptyAndCreatesNothing) {
  // The parent folder is missing too. Export treats this as an empty library, with exit code 0 and
  // no output, and must not create the folder on the way.
  ProcessOutcome outcome = run("--library absent/lib.sqlite3 export");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_TRUE(outcome.out.empty());
  EXPECT_FALSE(fs::exists(folder_.path() / "absent"));
}

TEST_F(OrvaneLibraryToolTest, HelpAndVersionGoToStandardOutput) {
  for (const char* asked : {"--help", "-h", "help"}) {
    ProcessOutcome help = run(asked);
    EXPECT_EQ(help.exitCode, 0) << asked;
    // rfind with position 0 can match only at the very start, so a result of 0 means "starts with"
    // and saves searching the rest of the text.
    EXPECT_EQ(help.out.rfind("Usage: orvane-library", 0), 0u) << asked << ": " << help.out;
    EXPECT_TRUE(help.err.empty()) << asked;
  }
  const std::string help = run("--help").out;
  for (const char* told :
       {"--library PATH", "ORVANE_LIBRARY", "postgresql://",
        "$XDG_DATA_HOME/orvane/library.sqlite3", "$HOME/.local/share/orvane/library.sqlite3"}) {
    EXPECT_NE(help.find(told), std::string::npos) << told << " missing from:\n" << help;
  }
  std::size_t start = 0;
  // `end` gets its value in the condition, before the body reads it. The difference is the line's
  // length in bytes without its line feed: for "ab\ncd\n" the loop measures 2 - 0 and then 5 - 3,
  // and stops when no line feed is left.
  for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
  }

  ProcessOutcome version = run("--version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("orvane-library ", 0), 0u) << version.out;
}

// One record of each kind the tools tell apart, and the ways a record is
// left out.
constexpr char kId[] = "6F1C0E52-4D4A-4B8E-9C2B-0D6A7E0B1A11";
const std::string kMixedLines =
    std::string(
        R"({"recordName":"6F1C0E52-4D4A-4B8E-9C2B-0D6A7E0B1A11","payload":{"id":"6F1C0E52-4D4A-4B8E-9C2B-0D6A7E0B1A11"}})") +
    "\n" +
    R"({"recordName":"0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9","payload":{"id":"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9"}})"
    "\n"
    R"({"recordName":"1B2C3D4E-5F60-4172-8384-A5B6C7D8E9F0","payload":{"id":"1B2C3D4E-5F60-4172-8384-A5B6C7D8E9F0","isLocked":true}})"
    "\n\n"
    R"({"recordName":"categories","payload":{"categories":["Work","Home"]}})"
    "\n"
    R"({"recordName":"list-1","payload":{"id":"1","name":"Reading"}})"
    "\n"
    R"({"recordName":"note-1","payload":{"id":"6F1C0E52-4D4A-4B8E-9C2B-0D6A7E0B1A11"}})"
    "\n"
    R"({"recordName":"2C3D4E5F-6071-4283-9495-B6C7D8E9F0A1","payload":{"title":"no id"}})"
    "\n"
    R"({"recordName":"3D4E5F60-7182-4394-A5B6-C7D8E9F0A1B2","payload":{"title":"no id"}})"
    "\n";

TEST_F(OrvaneLibraryToolTest, ImportWarnsAboutWhatNoToolCanSee) {
  // The tool is given the relative name but reports the full path, so the expected texts need this
  // form.
  const std::string lib = (folder_.path() / "lib.sqlite3").string();
  writeFile(folder_.path() / "in.jsonl", kMixedLines);
  ProcessOutcome imported = run("--library lib.sqlite3 import in.jsonl");
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  EXPECT_EQ(imported.err,
            "orvane-library: in.jsonl, line 2: warning: the memory "
            "\"0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9\" can be read but never updated: update_memory "
            "looks a memory up by its id in upper case, so its \"recordName\" must be upper case\n"
            "orvane-library: in.jsonl, line 7: warning: no tool can see the record \"note-1\": its "
            "\"recordName\" is not a memory's UUID, \"categories\" or a name that starts with "
            "\"list-\"\n"
            "orvane-library: in.jsonl, line 8: warning: no tool can see the record "
            "\"2C3D4E5F-6071-4283-9495-B6C7D8E9F0A1\": its payload has no \"id\" string (a "
            "memory's \"id\" is its \"recordName\")\n"
            "orvane-library: in.jsonl, line 9: warning: no tool can see the record "
            "\"3D4E5F60-7182-4394-A5B6-C7D8E9F0A1B2\": its payload has no \"id\" string (a "
            "memory's \"id\" is its \"recordName\")\n"
            "orvane-library: imported 8 records into " +
                lib +
                ": 2 readable memories, 1 locked "
                "memory, 3 records no tool can see\n");

  ProcessOutcome status = run("--library lib.sqlite3 status");
  ASSERT_EQ(status.exitCode, 0) << status.err;
  // Taken from the file after status has run, since the size of a database file is not something
  // the test can fix in advance.
  const std::string size = std::to_string(fs::file_size(folder_.path() / "lib.sqlite3"));
  // "categories: 2" counts the names inside the one categories record, "Work" and "Home", not
  // records. Unseen records are grouped by reason, so the two without an "id" share a line and the
  // groups add up to 3.
  EXPECT_EQ(
      status.out,
      "Library: " + lib + "\n" +
          "  chosen by: the --library option (the relative path \"lib.sqlite3\" in the working "
          "folder)\n"
          "  file: exists, " +
          size +
          " bytes\n"
          "Records: 8\n"
          "  readable memories: 2\n"
          "  locked memories (hidden from every tool): 1\n"
          "  memories that can be read but never updated (record name not in upper case): 1\n"
          "  categories: 2\n"
          "  lists: 1\n"
          "  records no tool can see: 3\n"
          "    1 record, \"note-1\": its \"recordName\" is not a memory's UUID, \"categories\" "
          "or a name that starts with \"list-\"\n"
          "    2 records, \"2C3D4E5F-6071-4283-9495-B6C7D8E9F0A1\", "
          "\"3D4E5F60-7182-4394-A5B6-C7D8E9F0A1B2\": its payload has no \"id\" string (a "
          "memory's \"id\" is its \"recordName\")\n");
  EXPECT_EQ(status.err, "");
}

TEST_F(OrvaneLibraryToolTest, StrictImportStoresNothingWhenALineWouldBeUnseen) {
  writeFile(folder_.path() / "in.jsonl", kMixedLines);
  ProcessOutcome strict = run("--library lib.sqlite3 import --strict in.jsonl");
  EXPECT_EQ(strict.exitCode, 1);
  EXPECT_NE(strict.err.find("in.jsonl, line 7: no tool can see the record \"note-1\""),
            std::string::npos)
      << strict.err;
  EXPECT_NE(strict.err.find("4 lines would not be seen as meant; nothing was imported (--strict)"),
            std::string::npos)
      << strict.err;
  // This has to come before the import below, which creates the same file.
  EXPECT_FALSE(fs::exists(folder_.path() / "lib.sqlite3"));

  writeFile(folder_.path() / "clean.jsonl",
            std::string(R"({"recordName":")") + kId + R"(","payload":{"id":")" + kId + "\"}}\n");
  // Here --strict stands before the command, above it stood after; both places must work. With
  // nothing to warn about, strict import stores the record and prints just the summary, in the
  // singular for a count of 1.
  ProcessOutcome clean = run("--strict --library lib.sqlite3 import clean.jsonl");
  EXPECT_EQ(clean.exitCode, 0) << clean.err;
  EXPECT_EQ(clean.err, "orvane-library: imported 1 record into " +
                           (folder_.path() / "lib.sqlite3").string() + ": 1 readable memory\n");
}

TEST_F(OrvaneLibraryToolTest, StatusSaysWhichLibraryItReadsAndWhy) {
  const std::string home = folder_.path().string() + "/home";
  const std::string data = folder_.path().string() + "/data";
  // Each case also sets a source of lower rank, or an unusable one, to show that it loses: the
  // option beats ORVANE_LIBRARY, that beats HOME, XDG_DATA_HOME beats HOME, and a relative
  // XDG_DATA_HOME is passed over for the default.
  struct Case {
    const char* name;
    std::string arguments;
    std::string environment;
    std::string path;
    std::string chosenBy;
  } cases[] = {
      // A relative path is the file in the working folder, shown in full.
      {"option", "--library given.sqlite3 status", "ORVANE_LIBRARY=/nowhere/x",
       (folder_.path() / "given.sqlite3").string(),
       "the --library option (the relative path \"given.sqlite3\" in the working folder)"},
      {"setting", "status", "HOME='" + home + "' ORVANE_LIBRARY=set.sqlite3",
       (folder_.path() / "set.sqlite3").string(),
       "the ORVANE_LIBRARY setting (the relative path \"set.sqlite3\" in the working folder)"},
      {"xdg", "status", "HOME='" + home + "' XDG_DATA_HOME='" + data + "'",
       data + "/orvane/library.sqlite3", "XDG_DATA_HOME (ORVANE_LIBRARY is not set)"},
      {"default", "status", "HOME='" + home + "' XDG_DATA_HOME=relative",
       home + "/.local/share/orvane/library.sqlite3",
       "the default in the home folder (ORVANE_LIBRARY is not set, and XDG_DATA_HOME is not set "
       "to an absolute path)"},
  };
  for (const auto& c : cases) {
    ProcessOutcome status = run(c.arguments, c.environment);
    EXPECT_EQ(status.exitCode, 0) << c.name << ": " << status.err;
    // A missing library is a normal state for status: exit code 0 and zero counts. The line about
    // memories that can be read but never updated is absent here, as it is left out when there are
    // none.
    EXPECT_EQ(status.out,
              "Library: " + c.path + "\n  chosen by: " + c.chosenBy +
                  "\n  file: does not exist; the library is empty until the first write creates "
                  "it\nRecords: 0\n  readable memories: 0\n  locked memories (hidden from every "
                  "tool): 0\n  categories: none (no categories record)\n  lists: 0\n  records no "
                  "tool can see: 0\n")
        << c.name;
    // c.path is a full path, and operator/ drops its left side when the right one is absolute, so
    // this looks at c.path itself.
    EXPECT_FALSE(fs::exists(folder_.path() / c.path)) << c.name;
  }
  EXPECT_FALSE(fs::exists(home)) << "status creates nothing";

  // A file that exists but is not a database must give an error, not the zero counts of a missing
  // library.
  writeFile(folder_.path() / "broken.sqlite3", std::string(4096, 'x'));
  ProcessOutcome broken = run("--library broken.sqlite3 status");
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_NE(broken.err.find("is not a readable Orvane library"), std::string::npos) << broken.err;
}

TEST_F(OrvaneLibraryToolTest, RemoveDeletesAllNamedRecordsOrNone) {
  writeFile(folder_.path() / "in.jsonl", R"({"recordName":"A"})"
                                         "\n"
                                         R"({"recordName":"B"})"
                                         "\n"
                                         R"({"recordName":"C"})"
                                         "\n");
  ASSERT_EQ(run("--library lib.sqlite3 import in.jsonl").exitCode, 0);

  // "A" and "C" exist but "b" does not, as the stored name is "B". The unknown name stands between
  // two known ones, so removing names one by one without undoing it would lose "A".
  ProcessOutcome unknown = run("--library lib.sqlite3 remove A b C");
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.err,
            "orvane-library: Record not found: b. Record names are exact (letter case counts); "
            "'orvane-library export' lists them. Nothing was removed.\n");

  // The count of 2 also confirms that the failed call above left both records in place.
  ProcessOutcome removed = run("--library lib.sqlite3 remove A C");
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_EQ(removed.err, "orvane-library: removed 2 records from " +
                             (folder_.path() / "lib.sqlite3").string() + "\n");
  EXPECT_EQ(run("--library lib.sqlite3 export").out, R"({"recordName":"B","recordType":"Memory"})"
                                                     "\n");

  // Unlike export and status, remove fails on a missing library, since the named record cannot be
  // found; it must not create the file either.
  EXPECT_EQ(run("--library absent.sqlite3 remove A").exitCode, 1);
  EXPECT_FALSE(fs::exists(folder_.path() / "absent.sqlite3"));
}

}  // namespace
}  // namespace orvane::tools

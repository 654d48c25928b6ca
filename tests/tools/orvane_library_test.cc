// orvane-library as its users run it: the real binary on real files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/cloud/temp_folder.h"

namespace orvane::tools {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class OrvaneLibraryToolTest : public ::testing::Test {
 protected:
  // Runs the tool in the test's folder with a clean environment: `environment`
  // (assignments like "HOME=/x") and `arguments` are passed through a shell.
  Outcome run(const std::string& arguments, const std::string& environment = "") {
    const fs::path errFile = folder_.path() / "stderr.txt";
    std::string command = "cd '" + folder_.path().string() + "' && env -i PATH=/usr/bin:/bin " +
                          environment + " '" ORVANE_LIBRARY_TOOL "' " + arguments + " 2>'" +
                          errFile.string() + "'";
    Outcome outcome;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return outcome;
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      outcome.out.append(buffer, count);
    int status = ::pclose(pipe);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.err = readFile(errFile);
    return outcome;
  }

  testing::TempFolder folder_;
};

// Lines as export writes them: in the order of their last change, payloads
// kept exactly.
constexpr char kExportedLines[] =
    R"({"recordName":"0B1E8C3A-5F0D-4C7E-9A2B-3D4E5F6A7B8C","recordType":"Memory","payload":{"id":"0B1E8C3A-5F0D-4C7E-9A2B-3D4E5F6A7B8C","title":"Caf\u00e9 \"notes\"","tags":["a/b"],"score":2.5}})"
    "\n"
    R"({"recordName":"categories","recordType":"Categories","payloadText":"{\"categories\": [\"Work\"]}"})"
    "\n"
    R"({"recordName":"list-1","recordType":"List"})"
    "\n";

TEST_F(OrvaneLibraryToolTest, ExportThenImportRoundTripsByteForByte) {
  writeFile(folder_.path() / "in.jsonl", std::string(kExportedLines) + "\n   \n");
  Outcome imported = run("--library first.sqlite3 import in.jsonl");
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  EXPECT_TRUE(imported.out.empty());

  Outcome exported = run("--library first.sqlite3 export");
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  // \u00e9 comes back as its UTF-8 bytes, the form the stored payload has.
  std::string expected = kExportedLines;
  expected.replace(expected.find("\\u00e9"), 6, "\xc3\xa9");
  EXPECT_EQ(exported.out, expected);

  writeFile(folder_.path() / "exported.jsonl", exported.out);
  ASSERT_EQ(run("--library second.sqlite3 import < exported.jsonl").exitCode, 0);
  EXPECT_EQ(run("--library second.sqlite3 export").out, exported.out);
}

TEST_F(OrvaneLibraryToolTest, ImportReplacesRecordsOfTheSameName) {
  writeFile(folder_.path() / "one.jsonl", R"({"recordName":"A","payloadText":"old"})"
                                          "\n");
  writeFile(folder_.path() / "two.jsonl", R"({"recordName":"A","payloadText":"new"})"
                                          "\n");
  ASSERT_EQ(run("--library lib.sqlite3 import one.jsonl").exitCode, 0);
  ASSERT_EQ(run("import two.jsonl --library lib.sqlite3").exitCode, 0);
  EXPECT_EQ(run("--library=lib.sqlite3 export").out,
            R"({"recordName":"A","recordType":"Memory","payloadText":"new"})"
            "\n");
}

TEST_F(OrvaneLibraryToolTest, BadLineFailsTheWholeImport) {
  writeFile(folder_.path() / "in.jsonl", R"({"recordName":"A"})"
                                         "\n"
                                         R"({"recordName":"B","payLoad":{}})"
                                         "\n");
  Outcome outcome = run("--library lib.sqlite3 import in.jsonl");
  EXPECT_NE(outcome.exitCode, 0);
  EXPECT_NE(outcome.err.find("line 2"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("payLoad"), std::string::npos) << outcome.err;
  EXPECT_FALSE(fs::exists(folder_.path() / "lib.sqlite3"));
}

TEST_F(OrvaneLibraryToolTest, FailuresExitNonZeroWithAMessage) {
  writeFile(folder_.path() / "broken.sqlite3", std::string(4096, 'x'));
  struct Case {
    const char* name;
    const char* arguments;
    const char* environment;
    const char* message;
  } cases[] = {
      {"missing input", "--library lib.sqlite3 import nowhere.jsonl", "", "nowhere.jsonl"},
      {"unreadable library", "--library broken.sqlite3 export", "", "broken.sqlite3"},
      {"unknown command", "--library lib.sqlite3 frobnicate", "", "unknown command"},
      {"no command", "--library lib.sqlite3", "", "no command"},
      {"unknown option", "--frob export", "", "unknown option"},
      {"extra operand", "--library lib.sqlite3 export more", "", "too many arguments"},
      {"no library location", "export", "", "ORVANE_LIBRARY"},
      // Names SQLite would take for a database of its own: an import there
      // would report success and keep nothing.
      {"memory database", "--library :memory: import in.jsonl", "", "Cannot use \":memory:\""},
      {"URI", "--library 'file:lib.sqlite3?mode=memory' import in.jsonl", "", "that is a URI"},
      {"URI in the environment", "export", "ORVANE_LIBRARY=file:lib.sqlite3", "that is a URI"},
      {"folder", "--library data/ import in.jsonl", "", "names a folder"},
  };
  writeFile(folder_.path() / "in.jsonl", R"({"recordName":"A"})"
                                         "\n");
  for (const auto& c : cases) {
    Outcome outcome = run(c.arguments, c.environment);
    EXPECT_NE(outcome.exitCode, 0) << c.name;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.name << ": " << outcome.err;
    EXPECT_TRUE(outcome.out.empty()) << c.name;
  }
  EXPECT_FALSE(fs::exists(folder_.path() / "lib.sqlite3"));
  EXPECT_FALSE(fs::exists(folder_.path() / "data"));
}

TEST_F(OrvaneLibraryToolTest, FindsTheLibraryLikeTheServer) {
  writeFile(folder_.path() / "in.jsonl", R"({"recordName":"A"})"
                                         "\n");
  const std::string home = folder_.path().string() + "/home";
  ASSERT_EQ(run("import in.jsonl", "HOME='" + home + "'").exitCode, 0);
  EXPECT_TRUE(fs::exists(home + "/.local/share/orvane/library.sqlite3"));

  const std::string data = folder_.path().string() + "/data";
  ASSERT_EQ(run("import in.jsonl", "HOME='" + home + "' XDG_DATA_HOME='" + data + "'").exitCode, 0);
  EXPECT_TRUE(fs::exists(data + "/orvane/library.sqlite3"));

  Outcome overridden =
      run("export", "HOME='" + home + "' ORVANE_LIBRARY='" + data + "/orvane/library.sqlite3'");
  EXPECT_EQ(overridden.out, R"({"recordName":"A","recordType":"Memory"})"
                            "\n");
}

TEST_F(OrvaneLibraryToolTest, ExportOfAMissingLibraryIsEmptyAndCreatesNothing) {
  Outcome outcome = run("--library absent/lib.sqlite3 export");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_TRUE(outcome.out.empty());
  EXPECT_FALSE(fs::exists(folder_.path() / "absent"));
}

TEST_F(OrvaneLibraryToolTest, HelpAndVersionGoToStandardOutput) {
  Outcome help = run("--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("Usage: orvane-library", 0), 0u) << help.out;
  EXPECT_TRUE(help.err.empty());

  Outcome version = run("--version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("orvane-library ", 0), 0u) << version.out;
}

}  // namespace
}  // namespace orvane::tools

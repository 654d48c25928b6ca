// orvane-library: fills, reads and checks the memory library on this
// machine, the part the companion app plays where the library is a local
// file.
//
//   orvane-library [--library PATH] import [--strict] [FILE]
//   orvane-library [--library PATH] export
//   orvane-library [--library PATH] status
//   orvane-library [--library PATH] remove RECORD_NAME...
//   orvane-library [--keys FILE] key add NAME | key list | key remove NAME
//
// The library is the one the server uses (ORVANE_LIBRARY, else the user's
// data folder) unless --library names another. It is read through the
// RecordDatabase interface and written through RecordMaintenance, so the
// commands work on any record database that implements both. Messages go to
// standard error; every failure exits non-zero, and an import or removal
// that fails writes nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/library_location.h"
#include "cloud/library_zone.h"
#include "cloud/postgres_record_database.h"
#include "cloud/record_database.h"
#include "cloud/record_maintenance.h"
#include "cloud/sqlite_record_database.h"
#include "common/json_writer.h"
#include "store/zone_reader.h"
#include "tools/key_command.h"
#include "tools/library_lines.h"
#include "tools/progress_line.h"
#include "tools/record_check.h"

namespace orvane::tools {
namespace {

// For a command that was understood but could not be carried out; kUsageError is for a command
// line that was not accepted.
constexpr int kFailure = 1;
constexpr int kUsageError = 2;

// run() prints this on standard output for help, --help and -h; usageError() only points to it.
constexpr char kUsage[] =
    "Usage: orvane-library [--library PATH] import [--strict] [FILE]\n"
    "       orvane-library [--library PATH] export\n"
    "       orvane-library [--library PATH] status\n"
    "       orvane-library [--library PATH] remove RECORD_NAME...\n"
    "       orvane-library [--keys FILE] key add NAME | key list | key remove NAME\n"
    "       orvane-library help | --help | --version\n"
    "\n"
    "Fills, reads and checks the Orvane memory library on this machine.\n"
    "\n"
    "  import [FILE]   Reads records from FILE (standard input when FILE is absent\n"
    "                  or \"-\"), one JSON object a line, and stores them all in one\n"
    "                  transaction: a bad line fails the whole import and nothing\n"
    "                  is written. A record replaces the record of the same name.\n"
    "                  Warns about every record that no tool can see and every\n"
    "                  memory that can be read but never updated, and ends with how\n"
    "                  many readable memories it stored.\n"
    "    --strict      Fail the import (nothing stored) on any such warning.\n"
    "  export          Writes every record to standard output in the same format,\n"
    "                  so that its output imports back unchanged.\n"
    "  status          Says which library file is used and why, whether it exists,\n"
    "                  and what the tools see of its records.\n"
    "  remove NAME...  Deletes the records of these names (exact names) in one\n"
    "                  transaction; an unknown name fails and removes nothing.\n"
    "  key add NAME    Makes a new access key for the network server (orvane-mcp\n"
    "                  --http), prints it once and keeps only its SHA-256 digest.\n"
    "  key list        Shows the keys' names and when they were added.\n"
    "  key remove NAME Revokes the key of this name.\n"
    "  key add NAME    Makes a new access key for the network server (orvane-mcp\n"
    "                  --http), prints it once and keeps only its SHA-256 digest.\n"
    "  key list        Shows the keys' names and when they were added.\n"
    "  key remove NAME Revokes the key of this name.\n"
    "  help            Shows this help.\n"
    "\n"
    "A line holds \"recordName\" (required), \"recordType\" (default \"Memory\"),\n"
    "\"updatedAt\" (optional: the record's date, seconds since 2001-01-01 00:00:00\n"
    "UTC) and at most one of \"payload\" (any JSON value, stored as its compact JSON\n"
    "text) and \"payloadText\" (a string, stored as its exact UTF-8 bytes). Blank\n"
    "lines are skipped. A memory's \"recordName\" is its UUID in upper case and its\n"
    "payload's \"id\" is the same UUID; the categories record is named \"categories\"\n"
    "and list records have names that start with \"list-\".\n"
    "\n"
    "Options:\n"
    "  --library PATH  Use the library file at PATH, or the PostgreSQL library at\n"
    "                  PATH when it is a postgresql:// (or postgres://) URI.\n"
    "                  Without it the library is, as for orvane-mcp:\n"
    "                  ORVANE_LIBRARY when set and not empty (a file path or a\n"
    "                  postgresql:// URI), else $XDG_DATA_HOME/orvane/library.sqlite3\n"
    "                  when XDG_DATA_HOME is an absolute path, else\n"
    "                  $HOME/.local/share/orvane/library.sqlite3. 'status' says\n"
    "                  which one is used and why.\n"
    "  --keys FILE     The keys file of the key commands (default\n"
    "                  $XDG_CONFIG_HOME/orvane/keys, else ~/.config/orvane/keys;\n"
    "                  it must not be readable by group or others).\n"
    "  --help          Show this help.\n"
    "  --version       Show the version.\n";

// What run() gathers from the command line before the command is checked. The optional members
// tell an option that was not given from one given with an empty value.
struct Arguments {
  std::optional<std::string> library;
  std::optional<std::string> keys;
  bool strict = false;
  std::string command;
  std::vector<std::string> operands;
};

// The library the commands work on: read through `records`, written through
// `maintenance` (usually one object that implements both).
struct Library {
  // The file, or the PostgreSQL database and server (never a password).
  std::string path;
  // Whether `path` names a file on this machine.
  bool isFile;
  // Why this library: which setting or rule chose it.
  std::string reason;
  // Both references are borrowed: the database must outlive the Library. run() binds them to the
  // same local object, which lives until the command has returned.
  cloud::RecordDatabase& records;
  cloud::RecordMaintenance& maintenance;
  // The PostgreSQL library, when it is one.
  cloud::PostgresRecordDatabase* postgres = nullptr;
};

// Also carries the summaries of successful commands, so that standard output stays free for data
// such as the exported lines.
void complain(std::string_view message) { std::cerr << "orvane-library: " << message << "\n"; }

// Returns the status so that a caller can report and leave in one statement.
int usageError(std::string_view message) {
  complain(message);
  std::cerr << "Try 'orvane-library help' for more information.\n";
  return kUsageError;
}

// Written as a JSON string, so that a name with spaces or quotes has clear bounds in a message.
std::string quoted(std::string_view text) {
  std::string out;
  json::appendQuoted(text, out);
  return out;
}

// Only a count of exactly 1 takes the singular: "1 byte", but "0 bytes".
std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// --- import

// What the tools will make of an imported record, as a warning; nothing
// when they see it as meant.
std::optional<std::string> importWarning(const cloud::Record& record, const RecordCheck& check) {
  const std::string name = quoted(record.recordID.recordName);
  if (check.kind == RecordKind::invisible) {
    return "no tool can see the record " + name + ": " + check.reason;
  }
  // A locked memory gets no warning whatever its `updatable` says, because this asks for the plain
  // memory kind; importRecords() counts locked ones apart.
  if (check.kind == RecordKind::memory && !check.updatable) {
    return "the memory " + name +
           " can be read but never updated: update_memory looks a memory up by its id in upper "
           "case, so its \"recordName\" must be upper case";
  }
  return std::nullopt;
}

// Works in three steps: read and check every line, tell the warnings, then hand all records to the
// database in one call. Every return before that call has passed nothing on, which is what the
// "nothing was imported" messages rely on. The price is that all records are held in memory at
// once.
int importRecords(Library& library, const std::string& source, bool strict) {
  std::ifstream file;
  std::istream* input = &std::cin;
  // run() also passes "-" when no FILE was given. A file that is really called "-" can be named as
  // "./-".
  const bool fromStandardInput = source == "-";
  if (!fromStandardInput) {
    file.open(source, std::ios::binary);
    if (!file) {
      complain("cannot open " + source + ": " + std::strerror(errno));
      return kFailure;
    }
    input = &file;
  }
  const std::string sourceName = fromStandardInput ? "standard input" : source;

  std::vector<cloud::Record> records;
  // These three counts need not add up to the number of records: categories and list records are
  // stored too, but counted in none of them.
  std::size_t readable = 0;
  std::size_t locked = 0;
  std::size_t unseen = 0;
  // Told once every line has been read, so that a bad line is not lost
  // among them.
  std::vector<std::string> warnings;
  std::string line;
  // Shares standard error with complain(), so each path below calls finish() before it prints a
  // message.
  ProgressLine progress(std::cerr, isTerminal(STDERR_FILENO), "import");
  for (long number = 1; std::getline(*input, line); ++number) {
    if (isBlankLine(line)) continue;
    const std::string where = sourceName + ", line " + std::to_string(number) + ": ";
    auto record = recordFromLine(line, cloud::libraryZoneID());
    if (!record.ok()) {
      progress.finish();
      complain(where + record.error().text + "; nothing was imported");
      return kFailure;
    }
    const RecordCheck check = checkRecord(*record);
    if (check.kind == RecordKind::memory) ++readable;
    if (check.kind == RecordKind::lockedMemory) ++locked;
    if (check.kind == RecordKind::invisible) ++unseen;
    if (auto warning = importWarning(*record, check)) {
      // Under --strict the same finding makes the import fail, so it is not labelled a mere
      // warning.
      warnings.push_back(where + (strict ? "" : "warning: ") + *warning);
    }
    // The record is moved from here, so the check and the warning, which read it, must come first.
    records.push_back(std::move(*record));
    progress.add();
  }
  // std::getline() ends the loop both at the end of the input and on a read error; only the error
  // sets badbit. Without this test, input cut off by an error would be imported as if it were
  // complete.
  if (input->bad()) {
    // Copied before finish(), whose own output could change errno.
    const std::string reason = std::strerror(errno);
    progress.finish();
    complain("cannot read " + sourceName + ": " + reason + "; nothing was imported");
    return kFailure;
  }
  progress.finish();
  for (const auto& warning : warnings) complain(warning);
  // A line gives at most one warning, so the number of warnings is the number of lines at fault.
  if (strict && !warnings.empty()) {
    complain(counted(warnings.size(), "line", "lines") +
             " would not be seen as meant; nothing was imported (--strict)");
    return kFailure;
  }

  // Input without any records still gets here with an empty vector; on success the summary then
  // says "imported 0 records".
  auto imported = library.maintenance.importRecords(records);
  if (!imported.ok()) {
    complain(imported.error().description + " Nothing was imported.");
    return kFailure;
  }
  // For a memory, a locked memory and a list the summary reads "imported 3 records into PATH: 1
  // readable memory, 1 locked memory". The readable count is given even when it is 0, the other
  // two only when they are not.
  std::string summary = "imported " + counted(records.size(), "record", "records") + " into " +
                        library.path + ": " +
                        counted(readable, "readable memory", "readable memories");
  if (locked > 0) summary += ", " + counted(locked, "locked memory", "locked memories");
  if (unseen > 0) summary += ", " + counted(unseen, "record", "records") + " no tool can see";
  complain(summary);
  return 0;
}

// --- export

int exportRecords(Library& library) {
  // No change token and no result limit: the whole export is made from this one page. takeCensus()
  // can go page by page instead, because it keeps counts and not records.
  auto page = library.records.recordZoneChanges(cloud::libraryZoneID(), std::nullopt, std::nullopt,
                                                cloud::kNoResultsLimit);
  if (!page.ok()) {
    // No zone yet: the library is empty, and so is its export.
    if (page.error().code == cloud::ErrorCode::zoneNotFound) return 0;
    complain(page.error().description);
    return kFailure;
  }
  // Every line is made before the first is written, so that a record that
  // cannot be exported leaves no partial export behind.
  std::string out;
  ProgressLine progress(std::cerr, isTerminal(STDERR_FILENO), "export");
  for (const auto& result : page->modificationResults) {
    progress.add();
    // Each result holds either a record or the error met in reading it, so this must be tested
    // before std::get asks for the record. One unreadable record fails the whole export, since
    // skipping it would make the output look complete.
    if (!result.ok()) {
      progress.finish();
      complain("cannot read the record named " + result.recordID.recordName + ": " +
               std::get<cloud::CloudError>(result.outcome).description + " Nothing was exported.");
      return kFailure;
    }
    auto line = lineFromRecord(std::get<cloud::Record>(result.outcome));
    if (!line.ok()) {
      progress.finish();
      complain(line.error().text + "; nothing was exported");
      return kFailure;
    }
    out += *line;
    out += '\n';
  }
  progress.finish();
  // Flushed before the test below, so that an error such as a full disk is seen while the exit
  // status can still report it.
  std::cout << out << std::flush;
  if (!std::cout) {
    complain("cannot write to standard output");
    return kFailure;
  }
  return 0;
}

// --- status

struct Census {
  // Counts every result, readable or not. Each one falls into exactly one of memories, locked,
  // lists, the categories record and unseenCount; notUpdatable is a part of memories and not a
  // group of its own.
  std::size_t records = 0;
  std::size_t memories = 0;
  std::size_t locked = 0;
  std::size_t notUpdatable = 0;
  std::size_t lists = 0;
  std::optional<std::size_t> categories;  // nothing: no readable categories record
  // Records no tool can see, by reason, with a few of their names.
  struct Unseen {
    std::size_t count = 0;
    std::vector<std::string> names;
  };
  // Ordered by the text of the reason, so showStatus() lists the groups in the same order on each
  // run.
  std::map<std::string, Unseen> unseen;
  std::size_t unseenCount = 0;

  // The only place that changes `unseen` and `unseenCount`, which keeps the total equal to the sum
  // of the groups. With five records of one reason, count reaches 5 while names holds the first
  // three.
  void addUnseen(const std::string& reason, const std::string& name) {
    Unseen& entry = unseen[reason];
    ++entry.count;
    ++unseenCount;
    if (entry.names.size() < 3) entry.names.push_back(name);
  }

  void add(const cloud::RecordResult& result) {
    ++records;
    if (!result.ok()) {
      // The error's description becomes part of the key, so records that fail in different ways
      // are listed in separate groups.
      addUnseen("it could not be read: " + std::get<cloud::CloudError>(result.outcome).description,
                result.recordID.recordName);
      return;
    }
    const auto& record = std::get<cloud::Record>(result.outcome);
    const RecordCheck check = checkRecord(record);
    switch (check.kind) {
      case RecordKind::memory:
        ++memories;
        if (!check.updatable) ++notUpdatable;
        break;
      case RecordKind::lockedMemory:
        ++locked;
        break;
      case RecordKind::categories:
        // Set even when the count is 0, so the status can tell an empty categories record ("0")
        // from none at all.
        categories = check.categoryCount;
        break;
      case RecordKind::list:
        ++lists;
        break;
      case RecordKind::invisible:
        addUnseen(check.reason, record.recordID.recordName);
        break;
    }
  }
};

// Every record of the library zone, page by page. A missing zone is an
// empty library.
cloud::CloudResult<Census> takeCensus(cloud::RecordDatabase& records) {
  Census census;
  std::optional<std::string> token;
  // Kept outside the loop so that each read can fill the same page again. The census copies the
  // few names it keeps and holds no reference into the page.
  cloud::ZoneChangesPage page;
  for (;;) {
    auto read = records.recordZoneChangesInto(cloud::libraryZoneID(), token, std::nullopt,
                                              store::kRecordsPerPage, page);
    if (!read.ok()) {
      // Starts afresh instead of returning `census`, so counts from earlier pages are dropped if
      // the zone disappears between two reads.
      if (read.error().code == cloud::ErrorCode::zoneNotFound) return Census{};
      return fail(std::move(read).error());
    }
    for (const auto& result : page.modificationResults) census.add(result);
    if (!page.moreComing) return census;
    // Makes the next read go on after this page. With the old token the same page would be asked
    // for again, and the loop would not move forward.
    token = page.changeToken;
  }
}

// Reports in two parts: where the library is and why it was chosen, then what a full census of its
// records finds. Records that no tool can see are reported but do not change the exit status.
int showStatus(Library& library) {
  std::string out = "Library: " + library.path + "\n  chosen by: " + library.reason + "\n";
  struct stat file;
  // Must come before the stat() call: for PostgreSQL, library.path describes a database and is not
  // a file name.
  if (library.postgres != nullptr) {
    out += "  kind: PostgreSQL; the connecting role's own library\n";
    auto present = library.postgres->hasLibrary();
    // Only a definite "no" adds the line. When the question itself fails nothing is said here, and
    // takeCensus() makes its own attempt to read the library.
    if (present.ok() && !*present) {
      out += "  library: no library here yet; the first write creates it\n";
    }
  } else if (::stat(library.path.c_str(), &file) != 0) {
    out += "  file: does not exist; the library is empty until the first write creates it\n";
  } else {
    out += "  file: exists, " + counted(static_cast<std::size_t>(file.st_size), "byte", "bytes") +
           "\n";
  }
  // Written before the records are read, so that the user learns which library was meant even when
  // the census fails.
  std::cout << out << std::flush;

  auto census = takeCensus(library.records);
  if (!census.ok()) {
    complain(census.error().description);
    return kFailure;
  }
  const Census& c = census.value();
  out = "Records: " + std::to_string(c.records) + "\n";
  out += "  readable memories: " + std::to_string(c.memories) + "\n";
  out += "  locked memories (hidden from every tool): " + std::to_string(c.locked) + "\n";
  if (c.notUpdatable > 0) {
    out += "  memories that can be read but never updated (record name not in upper case): " +
           std::to_string(c.notUpdatable) + "\n";
  }
  out +=
      "  categories: " +
      (c.categories ? std::to_string(*c.categories) : std::string("none (no categories record)")) +
      "\n";
  out += "  lists: " + std::to_string(c.lists) + "\n";
  out += "  records no tool can see: " + std::to_string(c.unseenCount) + "\n";
  for (const auto& [reason, unseen] : c.unseen) {
    out += "    " + counted(unseen.count, "record", "records");
    // Five records of one reason print as 5 records, such as "a", "b", "c": REASON. Two print as 2
    // records, "a", "b": REASON, since then every name is shown.
    out += unseen.count > unseen.names.size() ? ", such as " : ", ";
    for (std::size_t i = 0; i < unseen.names.size(); ++i) {
      out += (i == 0 ? "" : ", ") + quoted(unseen.names[i]);
    }
    out += ": " + reason + "\n";
  }
  std::cout << out << std::flush;
  // Covers the first part of the report too, because a failed stream stays failed until it is
  // cleared.
  if (!std::cout) {
    complain("cannot write to standard output");
    return kFailure;
  }
  return 0;
}

// --- remove

int removeRecords(Library& library, const std::vector<std::string>& names) {
  // All names go in one call, because removing them one by one could delete some before an unknown
  // name is met.
  auto removed = library.maintenance.deleteRecords(cloud::libraryZoneID(), names);
  if (!removed.ok()) {
    std::string message = removed.error().description;
    // The hint fits only an unknown name; for other errors it would mislead.
    if (removed.error().code == cloud::ErrorCode::unknownItem) {
      message +=
          " Record names are exact (letter case counts); 'orvane-library export' lists them.";
    }
    complain(message + " Nothing was removed.");
    return kFailure;
  }
  // A name may be given twice but its record can go only once: "remove A A B" reports 2 records.
  const std::set<std::string> distinct(names.begin(), names.end());
  complain("removed " + counted(distinct.size(), "record", "records") + " from " + library.path);
  return 0;
}

// --- arguments

// The library path and why it is the one, or the error that says what to set.
cloud::CloudResult<std::pair<std::string, std::string>> chooseLibrary(const Arguments& arguments) {
  // Returns before the environment is looked at, so a bad setting there cannot get in the way of
  // --library.
  if (arguments.library) return std::pair{*arguments.library, std::string("the --library option")};
  auto located = cloud::libraryLocationFromEnvironment();
  if (!located.ok()) return fail(located.error());
  std::string reason;
  // A new LibrarySource needs its own case here, or the status shows an empty reason.
  switch (located->source) {
    case cloud::LibrarySource::orvaneLibrary:
      reason = "the ORVANE_LIBRARY setting";
      break;
    case cloud::LibrarySource::xdgDataHome:
      reason = "XDG_DATA_HOME (ORVANE_LIBRARY is not set)";
      break;
    case cloud::LibrarySource::home:
      reason =
          "the default in the home folder (ORVANE_LIBRARY is not set, and XDG_DATA_HOME is not "
          "set to an absolute path)";
      break;
  }
  return std::pair{located->path, reason};
}

// Reads the whole command line, checks it, chooses the library, and only then opens a database and
// runs the command. Usage errors are therefore found before any library is touched.
int run(int argc, char** argv) {
  // Options may come anywhere; the first other argument is the command and
  // the rest its operands ("--" ends the options, "-" is an operand).
  Arguments arguments;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    bool isOption = !optionsEnded && argument.starts_with("-") && argument != "-";
    if (!isOption) {
      if (arguments.command.empty()) {
        arguments.command = argument;
      } else {
        arguments.operands.emplace_back(argument);
      }
    } else if (argument == "--") {
      // Lets a record name that starts with a dash be given: "remove -- -old" has the single
      // operand "-old".
      optionsEnded = true;
    } else if (argument == "--help" || argument == "-h") {
      // Answered as soon as it is met: "import --help" imports nothing, and what follows on the
      // line is not looked at.
      std::cout << kUsage;
      return 0;
    } else if (argument == "--version") {
      std::cout << "orvane-library " ORVANE_VERSION "\n";
      return 0;
    } else if (argument == "--library") {
      // Guards the argv[++i] below. That step also skips the value, so it is taken as the path
      // even when it starts with a dash.
      if (i + 1 == argc) return usageError("--library needs a path");
      arguments.library = argv[++i];
    } else if (argument.starts_with("--library=")) {
      // "--library=/a.db" gives "/a.db". The rest may be empty, which is refused after the loop.
      arguments.library = std::string(argument.substr(std::strlen("--library=")));
    } else if (argument == "--keys") {
      if (i + 1 == argc) return usageError("--keys needs a file");
      arguments.keys = argv[++i];
    } else if (argument == "--strict") {
      arguments.strict = true;
    } else {
      return usageError("unknown option " + std::string(argument));
    }
  }
  if (arguments.command == "help") {
    std::cout << kUsage;
    return 0;
  }
  if (arguments.command.empty()) return usageError("no command given");
  // Tested after the loop so that both spellings of the option are covered.
  if (arguments.library && arguments.library->empty()) {
    return usageError("--library needs a path");
  }

  const std::string& command = arguments.command;
  // Leaves before a library is chosen, so the key commands work without any library setting.
  // runKeyCommand() checks its own operands.
  if (command == "key") return runKeyCommand(arguments.operands, arguments.keys);
  // Stays 0 for export and status, which take no operands. For remove it becomes the number given,
  // so the common test below never refuses a list of names.
  std::size_t maxOperands = 0;
  if (command == "import") {
    maxOperands = 1;
  } else if (command == "remove") {
    if (arguments.operands.empty()) return usageError("remove needs the names of the records");
    maxOperands = arguments.operands.size();
  } else if (command != "export" && command != "status") {
    return usageError("unknown command " + command);
  }
  if (arguments.operands.size() > maxOperands) {
    return usageError("too many arguments for " + command);
  }
  if (arguments.strict && command != "import") {
    return usageError("--strict belongs to import");
  }

  // A pair: first the path or URI as it was set, then the reason for the choice that status shows.
  auto chosen = chooseLibrary(arguments);
  if (!chosen.ok()) {
    complain(chosen.error().description);
    return kFailure;
  }
  // A relative path is taken from the working folder, as a shell user means
  // it; the absolute path is the one shown.
  auto setting = cloud::readLibrarySetting(
      chosen->first, arguments.library ? "--library" : cloud::kLibraryEnvironmentVariable,
      cloud::RelativePaths::resolve);
  if (!setting.ok()) {
    complain(setting.error().description);
    return kFailure;
  }
  // The status shows the absolute path, so what the user typed is added to the reason: the
  // --library option (the relative path "my.db" in the working folder).
  if (setting->resolved) {
    chosen->second += " (the relative path \"" + chosen->first + "\" in the working folder)";
  }
  const std::string& location = setting->value;
  // Generic because the two database classes are different types; `database` is passed twice to
  // serve as both the reading and the writing interface. `postgres` is null for a library file.
  auto runOn = [&](auto& database, std::string where, cloud::PostgresRecordDatabase* postgres) {
    Library library{std::move(where), postgres == nullptr, chosen->second, database, database,
                    postgres};
    if (command == "import") {
      return importRecords(library, arguments.operands.empty() ? "-" : arguments.operands[0],
                           arguments.strict);
    }
    if (command == "status") return showStatus(library);
    if (command == "remove") return removeRecords(library, arguments.operands);
    // Export is what remains, since unknown commands were refused above. A command added to that
    // check but not to this lambda would run as an export.
    return exportRecords(library);
  };
  if (setting->kind != cloud::LibraryKind::file) {
    cloud::PostgresRecordDatabase database(location);
    // Shows database.location() and not the URI itself, because a URI may carry a password and
    // this text ends up in messages.
    return runOn(database, database.location(), &database);
  }
  cloud::SqliteRecordDatabase database(location);
  // The null pointer makes showStatus() look for a file at this path.
  return runOn(database, location, nullptr);
}

}  // namespace
}  // namespace orvane::tools

int main(int argc, char** argv) { return orvane::tools::run(argc, argv); }

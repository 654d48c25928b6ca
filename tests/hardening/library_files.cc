#include "tests/hardening/library_files.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "cloud/library_database.h"
#include "cloud/library_zone.h"
#include "cloud/sqlite_record_database.h"

namespace orvane::hardening {

std::string integrityCheck(const std::filesystem::path& library) {
  sqlite3* db = nullptr;
  int code = sqlite3_open_v2(library.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (code != SQLITE_OK) {
    std::string reason = "cannot open: " + std::string(sqlite3_errstr(code));
    sqlite3_close_v2(db);
    return reason;
  }
  std::string result;
  sqlite3_stmt* statement = nullptr;
  code = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr);
  if (code != SQLITE_OK) {
    result = "cannot check: " + std::string(sqlite3_errmsg(db));
  } else {
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
      if (!result.empty()) result += "; ";
      result += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    if (code != SQLITE_DONE) result += " (check failed: " + std::string(sqlite3_errmsg(db)) + ")";
  }
  sqlite3_finalize(statement);
  sqlite3_close_v2(db);
  return result;
}

std::map<std::string, std::optional<std::string>> libraryRecords(
    const std::filesystem::path& library) {
  std::map<std::string, std::optional<std::string>> records;
  auto database = cloud::openLibraryDatabase(library.string());
  cloud::RecordDatabase& db = *database;
  std::optional<std::string> token;
  for (;;) {
    auto page =
        db.recordZoneChanges(cloud::libraryZoneID(), token, std::nullopt, cloud::kNoResultsLimit);
    if (!page.ok()) {
      if (page.error().code != cloud::ErrorCode::zoneNotFound) {
        ADD_FAILURE() << "cannot read " << library << ": " << page.error().description;
      }
      return records;
    }
    for (auto& result : page->modificationResults) {
      if (auto* record = std::get_if<cloud::Record>(&result.outcome)) {
        records[record->recordID.recordName] = record->payload;
      } else {
        ADD_FAILURE() << "record " << result.recordID.recordName << " cannot be read";
      }
    }
    if (!page->moreComing) return records;
    token = page->changeToken;
  }
}

void importLibrary(const std::filesystem::path& library,
                   const std::vector<std::pair<std::string, std::string>>& records) {
  std::vector<cloud::Record> batch;
  for (const auto& [name, payload] : records) {
    std::string type = cloud::kMemoryRecordType;
    if (name == "categories") type = "Categories";
    if (name.starts_with("list-")) type = "List";
    batch.push_back(cloud::Record{{name, cloud::libraryZoneID()}, type, payload, 1.0, {}});
  }
  cloud::SqliteRecordDatabase db(library.string());
  auto done = db.importRecords(batch);
  ASSERT_TRUE(done.ok()) << done.error().description;
}

std::string notePayload(const std::string& id, const std::string& title, const std::string& text,
                        bool locked) {
  boost::json::object payload{{"id", id},
                              {"title", title},
                              {"summary", text},
                              {"noteText", text},
                              {"category", "Seed"},
                              {"tags", boost::json::array{"seeded"}},
                              {"isFavorite", false},
                              {"isArchived", false},
                              {"isLocked", locked},
                              {"savedAt", 700000000},
                              {"localImagePath", "/seed/" + title}};
  return boost::json::serialize(payload);
}

std::optional<boost::json::object> parseReply(const std::string& line) {
  // Replies may carry ids as deep as the server accepts them.
  boost::json::parse_options options;
  options.max_depth = 100000;
  boost::system::error_code ec;
  auto value = boost::json::parse(line, ec, {}, options);
  if (ec || !value.is_object()) return std::nullopt;
  return std::move(value.get_object());
}

}  // namespace orvane::hardening

// Fuzz target: the bytes of a memory record's payload through decoding, the
// model view, the searchable text, search normalisation and matching, get and
// update, all through the public store API over an in-memory library.
//
// The bytes are stored as they are under one record name; when they parse as
// an object, two copies are stored as valid memories: one as it is (with the
// record's id) and one locked. Checks, whatever the bytes:
//   - the locked copy is never returned, by get or by any search;
//   - get returns the model view of the open copy (unless its own "isLocked"
//     hides it): no hidden key, arrays of objects reduced to the kept keys,
//     everything else unchanged;
//   - an empty query returns every unlocked memory, and searching for any of
//     a memory's own searchable strings finds it;
//   - an update of the title changes the title and "updatedAt" and nothing
//     else: every other value reads back with its exact value from the
//     stored text, whether the update edited the text in place (the raw
//     record, as the input spelt it) or wrote it anew.
#include <boost/json/parse.hpp>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/library_zone.h"
#include "cloud/memory_record_database.h"
#include "common/json_parse.h"
#include "common/json_read.h"
#include "common/json_writer.h"
#include "common/text_locale.h"
#include "common/utf8.h"
#include "fuzz/fuzz_library.h"
#include "store/cloudkit_memory_store.h"
#include "store/memory_record.h"
#include "store/search_query.h"
#include "store/model_view.h"

namespace {

using orvane::fuzz::require;
using orvane::fuzz::sameJson;

constexpr char kRawId[] = "0F0F0F0F-6666-4666-8666-666666666666";
constexpr char kOpenCopyId[] = "1A1A1A1A-7777-4777-8777-777777777777";
constexpr char kLockedCopyId[] = "1B1B1B1B-8888-4888-8888-888888888888";
constexpr double kNow = 790000000.0;
constexpr std::size_t kMaxSearchedStrings = 6;

bool isKeptAttachmentKey(std::string_view key) {
  for (auto kept : orvane::store::modelAttachmentFields) {
    if (kept == key) return true;
  }
  return false;
}

// The model view of `payload` must be exactly `view`.
void checkModelView(const boost::json::object& payload, const boost::json::object& view) {
  std::size_t shown = 0;
  for (const auto& member : payload) {
    const auto* value = view.if_contains(member.key());
    if (orvane::store::isExcludedFromModel(member.key())) {
      require(value == nullptr, "a hidden key is in the model view");
      continue;
    }
    require(value != nullptr, "a key is missing from the model view");
    ++shown;
    const auto* array = member.value().if_array();
    bool objects = array != nullptr;
    if (array != nullptr) {
      for (const auto& element : *array) objects = objects && element.is_object();
    }
    if (!objects) {
      require(sameJson(member.value(), *value), "a model view value differs from the payload");
      continue;
    }
    require(value->is_array() && value->get_array().size() == array->size(),
            "an array of objects changed its length in the model view");
    for (std::size_t i = 0; i < array->size(); ++i) {
      const auto& original = (*array)[i].get_object();
      const auto* reduced = value->get_array()[i].if_object();
      require(reduced != nullptr, "an attachment is no object in the model view");
      std::size_t kept = 0;
      for (const auto& field : original) {
        const auto* copy = reduced->if_contains(field.key());
        if (!isKeptAttachmentKey(field.key())) {
          require(copy == nullptr, "a dropped attachment key is in the model view");
          continue;
        }
        require(copy != nullptr && sameJson(field.value(), *copy), "a kept attachment key differs");
        ++kept;
      }
      require(kept == reduced->size(), "an attachment gained keys in the model view");
    }
  }
  require(shown == view.size(), "the model view has keys the payload lacks");
}

bool returns(const boost::json::array& results, std::string_view id) {
  for (const auto& result : results) {
    const auto* memory = result.if_object();
    require(memory != nullptr, "a search result is not an object");
    auto shown = orvane::json::textMember(*memory, "id");
    if (shown && *shown == id) return true;
  }
  return false;
}

void put(orvane::cloud::MemoryRecordDatabase& db, const char* name, std::string payload) {
  db.putRecord(orvane::cloud::Record{{name, orvane::cloud::libraryZoneID()},
                                     orvane::cloud::kMemoryRecordType,
                                     std::move(payload),
                                     1.0,
                                     {}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  cloud::MemoryRecordDatabase db;
  store::CloudKitMemoryStore store(db, text::TextLocale::root(), [] { return kNow; });
  put(db, kRawId, bytes);

  cloud::Record raw{{kRawId, cloud::libraryZoneID()}, cloud::kMemoryRecordType, bytes, {}, {}};
  auto decoded = store::decodePayload(raw);
  auto parsed = json::parseDocument(bytes);
  require(decoded.has_value() == (parsed && parsed->is_object()),
          "decodePayload disagrees with the parser");

  std::optional<boost::json::object> open;
  bool openLocked = false;
  if (decoded) {
    open = *decoded;
    (*open)["id"] = kOpenCopyId;
    openLocked = json::booleanMember(*open, "isLocked") == true;
    boost::json::object locked = *decoded;
    locked["id"] = kLockedCopyId;
    locked["isLocked"] = true;
    auto openText = json::write(*open, json::Style::stored);
    auto lockedText = json::write(locked, json::Style::stored);
    require(openText.ok() && lockedText.ok(), "a parsed payload cannot be written back");
    put(db, kOpenCopyId, openText.value());
    put(db, kLockedCopyId, lockedText.value());
  }

  // Get.
  auto lockedGet = store.getMemory(kLockedCopyId);
  require(!lockedGet.ok(), "get returned a locked memory");
  (void)store.getMemory(kRawId);
  if (open) {
    auto got = store.getMemory(kOpenCopyId);
    require(got.ok() != openLocked, "get disagrees with the memory's lock");
    if (got.ok()) checkModelView(*open, got.value());
  }

  // Search: everything, the input as a query, and the memory's own strings.
  std::vector<std::string> queries{"", text::repairUtf8(bytes.substr(0, 512))};
  std::vector<std::string_view> strings;
  boost::json::object view;
  if (open) {
    view = store::modelView(*open);
    store::searchableStrings(view, strings);
    for (std::size_t i = 0; i < strings.size() && i < kMaxSearchedStrings; ++i) {
      queries.emplace_back(strings[i]);
    }
  }
  for (std::size_t i = 0; i < queries.size(); ++i) {
    auto found = store.searchMemories(queries[i], std::nullopt, 100);
    require(found.ok(), "a search failed");
    require(!returns(found.value(), kLockedCopyId), "a search returned a locked memory");
    require(json::write(found.value(), json::Style::pretty).ok(),
            "search results cannot be written");
    // The first query is empty; those from index 2 on are the memory's own strings.
    bool mustFind = open && !openLocked && (i == 0 || i >= 2);
    if (mustFind)
      require(returns(found.value(), kOpenCopyId), "a memory was not found by its own words");
  }
  if (open && !openLocked && !strings.empty()) {
    if (auto category = json::textMember(view, "category")) {
      auto found = store.searchMemories(strings.front(), *category, 100);
      require(found.ok() && returns(found.value(), kOpenCopyId),
              "a memory was not found within its own category");
    }
  }

  // Update: the title changes, every other value stays.
  if (open) {
    boost::json::object changes{{"memory_id", kOpenCopyId}, {"title", "Fuzzed title"}};
    auto updated = store.updateMemory(kOpenCopyId, changes);
    require(updated.ok() != openLocked, "update disagrees with the memory's lock");
    auto stored = db.storedRecord({kOpenCopyId, cloud::libraryZoneID()});
    require(stored && stored->payload, "the updated record is gone");
    auto after = json::parseDocument(*stored->payload);
    require(after && after->is_object(), "an updated payload no longer parses");
    const auto& now = after->get_object();
    if (updated.ok()) {
      checkModelView(now, updated.value());
      require(json::textMember(now, "title") == std::string_view("Fuzzed title"),
              "the title was not updated");
      for (const auto& member : *open) {
        if (member.key() == "title" || member.key() == "updatedAt") continue;
        const auto* value = now.if_contains(member.key());
        require(value != nullptr && sameJson(member.value(), *value),
                "an update changed a value it was not asked to change");
      }
      require(now.size() == open->size() + !open->contains("title") + !open->contains("updatedAt"),
              "an update added keys");
    } else {
      auto before = json::parseDocument(json::write(*open, json::Style::stored).value());
      require(sameJson(*before, *after), "a refused update changed the memory");
    }
  }
  // Update of the record as the input gave it, odd spacing and spelling of
  // numbers included: the title and "updatedAt" change, every other value
  // reads back exactly as it was.
  if (decoded) {
    const bool rawLocked = json::booleanMember(*decoded, "isLocked") == true;
    auto updated = store.updateMemory(kRawId, {{"title", "Fuzzed title"}});
    require(updated.ok() != rawLocked, "update disagrees with the memory's lock");
    auto stored = db.storedRecord({kRawId, cloud::libraryZoneID()});
    require(stored && stored->payload, "the updated record is gone");
    auto after = json::parseDocument(*stored->payload);
    boost::json::object expected = *decoded;
    if (updated.ok()) {
      expected["title"] = "Fuzzed title";
      expected["updatedAt"] = kNow;
    }
    require(after && sameJson(*after, expected),
            "an update of the stored text changed a value it was not asked to change");
    if (!updated.ok()) require(*stored->payload == bytes, "a refused update changed the memory");
  }
  auto lockedRecord = db.storedRecord({kLockedCopyId, cloud::libraryZoneID()});
  if (lockedRecord) {
    auto refused = store.updateMemory(kLockedCopyId, {{"title", "x"}});
    require(!refused.ok(), "a locked memory was updated");
    require(
        db.storedRecord({kLockedCopyId, cloud::libraryZoneID()})->payload == lockedRecord->payload,
        "a refused update changed a locked memory");
  }
  return 0;
}

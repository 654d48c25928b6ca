/*
 * Recognizes the categories and list records by name and turns their payloads into names and
 * summaries. Both readers go through decodePayload() and answer an unreadable payload with nothing
 * instead of an error. Sorting is separate and works in place, so callers read first and sort
 * after.
 */
#include "store/categories_and_lists.h"

#include <algorithm>

#include "common/json_read.h"
#include "store/memory_record.h"

namespace orvane::store {

bool isCategoriesRecord(std::string_view recordName) { return recordName == kCategoriesRecordName; }

bool isListRecord(std::string_view recordName) { return recordName.starts_with(kListRecordPrefix); }

std::optional<std::vector<std::string>> readCategoryNames(const cloud::Record& categoriesRecord) {
  auto payload = decodePayload(categoriesRecord);
  if (!payload) return std::nullopt;
  const auto* value = json::member(*payload, "categories");
  if (value == nullptr) return std::nullopt;
  auto names = json::readStringArray(*value);
  if (!names) return std::nullopt;
  // Builds strings of its own, since the payload ends with this function.
  return std::vector<std::string>(names->begin(), names->end());
}

std::vector<std::string> categoryNames(const cloud::Record& categoriesRecord) {
  return readCategoryNames(categoriesRecord).value_or(std::vector<std::string>{});
}

std::optional<boost::json::object> listSummary(const cloud::Record& listRecord) {
  auto payload = decodePayload(listRecord);
  if (!payload) return std::nullopt;
  auto id = json::textMember(*payload, "id");
  auto name = json::textMember(*payload, "name");
  // One missing member drops the whole summary; there is no partial one.
  if (!id || !name) return std::nullopt;
  return boost::json::object{{"id", *id}, {"name", *name}};
}

void sortNames(std::vector<std::string>& names, const text::LocalizedComparison& comparison) {
  std::stable_sort(names.begin(), names.end(),
                   [&](const auto& a, const auto& b) { return comparison.less(a, b); });
}

void sortListsByName(std::vector<boost::json::object>& lists,
                     const text::LocalizedComparison& comparison) {
  std::stable_sort(lists.begin(), lists.end(), [&](const auto& a, const auto& b) {
    // An object without a readable name sorts as an empty string; listSummary() makes none like
    // that.
    return comparison.less(json::textMember(a, "name").value_or(""),
                           json::textMember(b, "name").value_or(""));
  });
}

}  // namespace orvane::store

// The companion app's categories record and list records.
#ifndef ORVANE_STORE_CATEGORIES_AND_LISTS_H_
#define ORVANE_STORE_CATEGORIES_AND_LISTS_H_

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/record_database.h"
#include "common/localized_comparison.h"

namespace orvane::store {

inline constexpr char kCategoriesRecordName[] = "categories";
inline constexpr char kListRecordPrefix[] = "list-";

bool isCategoriesRecord(std::string_view recordName);
bool isListRecord(std::string_view recordName);

// The names in a categories record's payload "categories" array; nothing
// when the payload is unreadable, the value is missing or not an array, or
// one element is not a string.
std::optional<std::vector<std::string>> readCategoryNames(const cloud::Record& categoriesRecord);

// readCategoryNames(), empty when it gives nothing: what list_categories
// shows of the record.
std::vector<std::string> categoryNames(const cloud::Record& categoriesRecord);

// The {"id", "name"} summary of a list record, or nothing when its payload is
// unreadable or "id" or "name" is not a string.
std::optional<boost::json::object> listSummary(const cloud::Record& listRecord);

// Stable sorts by the localized case-insensitive comparison: names that
// compare as the same keep their order.
void sortNames(std::vector<std::string>& names, const text::LocalizedComparison& comparison);
void sortListsByName(std::vector<boost::json::object>& lists,
                     const text::LocalizedComparison& comparison);

}  // namespace orvane::store

#endif  // ORVANE_STORE_CATEGORIES_AND_LISTS_H_

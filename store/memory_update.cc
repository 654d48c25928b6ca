#include "store/memory_update.h"

#include <algorithm>

#include "common/json_read.h"
#include "common/text.h"
#include "store/new_note.h"

namespace orvane::store {
namespace {

bool hasAcceptedType(std::string_view key, const boost::json::value& value) {
  if (key == "tags") return json::readStringArray(value).has_value();
  if (key == "isFavorite" || key == "isArchived") return json::readBoolean(value).has_value();
  return json::readText(value).has_value();
}

const boost::json::value* find(const SelectedChanges& selected, std::string_view key) {
  for (const auto* member : selected) {
    if (member->key() == key) return &member->value();
  }
  return nullptr;
}

bool longerThan(std::string_view s, std::size_t limit) {
  return text::graphemeCount(s, limit) > limit;
}

std::optional<std::string> contentError(const SelectedChanges& selected) {
  const auto* title = find(selected, "title");
  const auto* category = find(selected, "category");
  if (title && text::trim(title->get_string()).empty()) return "A memory title cannot be empty.";
  if (category && text::trim(category->get_string()).empty()) return "A category cannot be empty.";
  if (title && longerThan(title->get_string(), kMaxTitleCharacters)) return "title is too long.";
  if (category && longerThan(category->get_string(), kMaxCategoryCharacters)) {
    return "category is too long.";
  }
  for (const char* key : {"summary", "noteText"}) {
    const auto* value = find(selected, key);
    if (value && longerThan(value->get_string(), kMaxTextCharacters)) {
      return std::string(key) + " must be 100,000 characters or fewer.";
    }
  }
  if (const auto* tags = find(selected, "tags")) {
    const auto& array = tags->get_array();
    bool tooMany = array.size() > kMaxTags;
    bool tooLong = std::any_of(array.begin(), array.end(), [](const auto& tag) {
      return longerThan(tag.get_string(), kMaxTagCharacters);
    });
    if (tooMany || tooLong)
      return "A memory can have at most 100 tags, each 120 characters or fewer.";
  }
  return std::nullopt;
}

}  // namespace

std::variant<SelectedChanges, std::string> selectChanges(const boost::json::object& changes) {
  SelectedChanges selected;
  for (const auto& member : changes) {
    if (std::find(supportedUpdateFields.begin(), supportedUpdateFields.end(), member.key()) !=
        supportedUpdateFields.end()) {
      selected.push_back(&member);
    }
  }
  if (selected.empty()) return std::string(kNoSupportedFieldMessage);
  for (const auto* member : selected) {
    if (!hasAcceptedType(member->key(), member->value())) {
      return "The value supplied for " + std::string(member->key()) + " has the wrong type.";
    }
  }
  if (auto error = contentError(selected)) return *error;
  return selected;
}

void mergeChanges(const SelectedChanges& selected, boost::json::object& payload) {
  for (const auto* member : selected) payload[member->key()] = member->value();
}

}  // namespace orvane::store

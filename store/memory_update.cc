/*
 * Checks the changes asked for in an update and builds the payload text that stores them.
 * selectChanges() filters by key, then checks types, then hands over to checkContent(), which
 * relies on the types being right. The selection it returns holds pointers, so the `changes`
 * object must stay alive and unmodified while mergeChanges() and updatedPayloadText() use it.
 * updatedPayloadText() compares its edited text with the object that mergeChanges() helped to
 * prepare, and falls back to writing that object.
 */
#include "store/memory_update.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/json_parse.h"
#include "common/json_read.h"
#include "common/json_writer.h"
#include "common/text.h"
#include "store/new_note.h"
#include "store/payload_edit.h"

namespace orvane::store {
namespace {

// Keys without a branch of their own count as text, so a key added to supportedUpdateFields that
// holds another type needs a branch here.
bool hasAcceptedType(std::string_view key, const boost::json::value& value) {
  if (key == "tags") return json::readStringArray(value).has_value();
  if (key == "isFavorite" || key == "isArchived") return json::readBoolean(value).has_value();
  return json::readText(value).has_value();
}

// Null means the key was not selected. Object keys are unique, so at most one member matches.
const boost::json::value* find(const SelectedChanges& selected, std::string_view key) {
  for (const auto* member : selected) {
    if (member->key() == key) return &member->value();
  }
  return nullptr;
}

// The text of a selected member that passed the type check.
std::optional<std::string_view> findText(const SelectedChanges& selected, std::string_view key) {
  const auto* value = find(selected, key);
  return value ? json::readText(*value) : std::nullopt;
}

// The limit itself is allowed: with 120, a tag of 120 characters passes and one of 121 does not.
bool longerThan(std::string_view s, std::size_t limit) {
  return text::graphemeCount(s, limit) > limit;
}

// An update refused with `message`.
Failure<StoreError> refuse(std::string message) {
  return fail(StoreError::invalidInput(std::move(message)));
}

// invalidInput with the message of the first content rule that the
// selected changes break, in the rules' fixed order.
Result<Done, StoreError> checkContent(const SelectedChanges& selected) {
  const auto title = findText(selected, "title");
  const auto category = findText(selected, "category");
  // Trimming serves this test alone. The value is stored as received, so the blanks around " Plan
  // " are kept and count towards its length.
  if (title && text::trim(*title).empty()) return refuse("A memory title cannot be empty.");
  if (category && text::trim(*category).empty()) return refuse("A category cannot be empty.");
  if (title && longerThan(*title, kMaxTitleCharacters)) return refuse("title is too long.");
  if (category && longerThan(*category, kMaxCategoryCharacters))
    return refuse("category is too long.");
  // No emptiness rule applies here, so an update may clear either text with "".
  for (const char* key : {"summary", "noteText"}) {
    const auto value = findText(selected, key);
    if (value && longerThan(*value, kMaxTextCharacters)) {
      return refuse(std::string(key) + " must be 100,000 characters or fewer.");
    }
  }
  if (const auto* tags = find(selected, "tags")) {
    // The type check has already read this value as a string array, so the fallback only keeps the
    // expression total. An empty array passes and clears the tags.
    const auto strings = json::readStringArray(*tags).value_or(std::vector<std::string_view>{});
    bool tooMany = strings.size() > kMaxTags;
    bool tooLong = std::any_of(strings.begin(), strings.end(), [](std::string_view tag) {
      return longerThan(tag, kMaxTagCharacters);
    });
    if (tooMany || tooLong)
      return refuse("A memory can have at most 100 tags, each 120 characters or fewer.");
  }
  return Done{};
}

}  // namespace

Result<SelectedChanges, StoreError> selectChanges(const boost::json::object& changes) {
  SelectedChanges selected;
  // Unsupported keys are dropped without an error as long as a supported one remains: {"title":
  // "A", "id": "x"} selects just the title.
  for (const auto& member : changes) {
    if (std::find(supportedUpdateFields.begin(), supportedUpdateFields.end(), member.key()) !=
        supportedUpdateFields.end()) {
      selected.push_back(&member);
    }
  }
  if (selected.empty()) return fail(StoreError::invalidInput(kNoSupportedFieldMessage));
  // This loop must finish before checkContent(), where findText() treats a value of the wrong type
  // as absent and would skip its rules. Thus {"title": "", "tags": 5} is refused for the type of
  // tags, not for the empty title.
  for (const auto* member : selected) {
    if (!hasAcceptedType(member->key(), member->value())) {
      return fail(StoreError::invalidInput("The value supplied for " + std::string(member->key()) +
                                           " has the wrong type."));
    }
  }
  if (auto checked = checkContent(selected); !checked.ok()) return fail(std::move(checked).error());
  return selected;
}

void mergeChanges(const SelectedChanges& selected, boost::json::object& payload) {
  // Values are copied, which leaves `changes` intact for updatedPayloadText().
  for (const auto* member : selected) payload[member->key()] = member->value();
}

Result<std::string, ErrorMessage> updatedPayloadText(std::string_view stored,
                                                     const SelectedChanges& selected, double now,
                                                     const boost::json::object& merged) {
  std::vector<MemberEdit> edits;
  // One value that cannot be written rules out the in-place edit altogether, so a partial set of
  // edits is never applied.
  bool writable = true;
  auto edit = [&](std::string_view key, const boost::json::value& value) {
    auto text = json::write(value, json::Style::stored);
    writable = writable && text.ok();
    if (text.ok()) edits.push_back({std::string(key), std::move(text).value()});
  };
  for (const auto* member : selected) edit(member->key(), member->value());
  // "updatedAt" is no supported field, so it cannot clash with a selected edit. `merged` must
  // carry this same `now`, or the comparison below fails and the whole payload is rewritten.
  edit("updatedAt", now);
  if (writable) {
    // The edited text must read back as exactly what the update means to
    // store; whatever the edit could not get right is written anew.
    if (auto edited = editMembers(stored, edits)) {
      auto check = json::parseDocument(*edited);
      if (check && json::sameValue(*check, merged)) return std::move(*edited);
    }
  }
  return json::write(merged, json::Style::stored);
}

}  // namespace orvane::store

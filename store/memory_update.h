// Which fields an update may change, and the checks their values must pass.
#ifndef ORVANE_STORE_MEMORY_UPDATE_H_
#define ORVANE_STORE_MEMORY_UPDATE_H_

#include <array>
#include <boost/json/object.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "store/store_error.h"

namespace orvane::store {

// supportedUpdateFields: the payload keys an update may change.
inline constexpr std::array<std::string_view, 7> supportedUpdateFields = {
    "title", "summary", "noteText", "category", "tags", "isFavorite", "isArchived",
};

inline constexpr std::size_t kMaxTags = 100;
inline constexpr std::size_t kMaxTagCharacters = 120;
inline constexpr char kNoSupportedFieldMessage[] =
    "Provide at least one supported field to change.";

// The members of `changes` an update applies, in the order they appear.
using SelectedChanges = std::vector<const boost::json::key_value_pair*>;

// Selects the supported members of `changes` and checks them: at least one,
// each of the accepted type (every type check before any content check),
// then the content rules in their fixed order (title empty, category empty,
// title length, category length, summary, noteText, tags). Returns the
// selection (pointers into `changes`), or invalidInput with the message of
// the first check that fails. Lengths count grapheme clusters of the value
// as received.
Result<SelectedChanges, StoreError> selectChanges(const boost::json::object& changes);

// Sets every selected member on `payload`, replacing or adding it.
void mergeChanges(const SelectedChanges& selected, boost::json::object& payload);

// The payload text to save for an update. `stored` is the payload text as
// fetched, `merged` its decoding with mergeChanges(selected) applied and
// "updatedAt" set to `now`. Preferably `stored` with just those members
// edited in place (editMembers()), so that every other byte stays as it
// was; when that cannot be done, or would not read back as exactly
// `merged`, `merged` written anew in the stored style. Fails only with the
// JSON writer's message, when `merged` cannot be written.
Result<std::string, ErrorMessage> updatedPayloadText(std::string_view stored,
                                                     const SelectedChanges& selected, double now,
                                                     const boost::json::object& merged);

}  // namespace orvane::store

#endif  // ORVANE_STORE_MEMORY_UPDATE_H_

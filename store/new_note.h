// The payload of a new written note.
#ifndef ORVANE_STORE_NEW_NOTE_H_
#define ORVANE_STORE_NEW_NOTE_H_

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "store/store_error.h"

namespace orvane::store {

inline constexpr std::size_t kMaxTitleCharacters = 240;
inline constexpr std::size_t kMaxTextCharacters = 100000;
inline constexpr std::size_t kMaxCategoryCharacters = 80;
inline constexpr char kDefaultCategory[] = "Other";

inline constexpr char kTitleAndTextRequiredMessage[] = "A title and note text are required.";
inline constexpr char kNoteTooLongMessage[] =
    "The title must be 240 characters or fewer and note text must be 100,000 characters or "
    "fewer.";

// A new note's title and text, trimmed and checked.
struct NoteText {
  std::string_view title;
  std::string_view text;
};

// Trims title and text and checks them: the trimmed texts (views into the
// arguments), or invalidInput with its message when one is empty after
// trimming (checked first) or too long (characters are grapheme clusters,
// counted after trimming).
Result<NoteText, StoreError> checkNoteText(std::string_view title, std::string_view text);

// The category a new note is filed under: trimmed, "Other" when that leaves
// nothing, else its first 80 characters.
std::string noteCategory(std::string_view category);

// newNotePayload: the 44 keys of a new note, in their fixed order.
boost::json::object newNotePayload(const std::string& id, std::string_view title,
                                   std::string_view text, std::string_view category, double now);

}  // namespace orvane::store

#endif  // ORVANE_STORE_NEW_NOTE_H_

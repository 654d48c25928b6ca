/*
 * Prepares the parts of a new note and assembles its payload. checkNoteText() and noteCategory()
 * clean up the input, and newNotePayload() stores whatever it is given without checking, so the
 * cleaned values are the ones to pass to it.
 */
#include "store/new_note.h"

#include <boost/json/array.hpp>

#include "common/text.h"

namespace orvane::store {

Result<NoteText, StoreError> checkNoteText(std::string_view title, std::string_view text) {
  NoteText note{text::trim(title), text::trim(text)};
  if (note.title.empty() || note.text.empty()) {
    return fail(StoreError::invalidInput(kTitleAndTextRequiredMessage));
  }
  // Blanks trimmed above do not count, so a title of 240 characters with spaces around it still
  // passes.
  if (text::graphemeCount(note.title, kMaxTitleCharacters) > kMaxTitleCharacters ||
      text::graphemeCount(note.text, kMaxTextCharacters) > kMaxTextCharacters) {
    return fail(StoreError::invalidInput(kNoteTooLongMessage));
  }
  return note;
}

// An overlong category is shortened, not refused as an overlong title is. The cut comes after
// trimming, so a blank that falls on the 80th character stays at the end.
std::string noteCategory(std::string_view category) {
  std::string_view trimmed = text::trim(category);
  if (trimmed.empty()) return kDefaultCategory;
  return std::string(text::graphemePrefix(trimmed, kMaxCategoryCharacters));
}

// `text` fills both "summary" and "noteText", so the summary can be as long as the note. The three
// timestamps set here share one `now` and start out equal. Fields without a value are written as
// null or as an empty array instead of being left out, so every new note has the same keys.
boost::json::object newNotePayload(const std::string& id, std::string_view title,
                                   std::string_view text, std::string_view category, double now) {
  using boost::json::array;
  return {
      {"id", id},
      {"title", title},
      {"summary", text},
      {"detailedDescription", nullptr},
      {"itemType", "written_note"},
      {"category", category},
      {"sourceApp", "MCP"},
      {"sourceDomain", nullptr},
      {"originalURL", nullptr},
      {"deepLink", nullptr},
      {"previewSymbol", "note.text"},
      {"localImagePath", nullptr},
      {"cardImagePath", nullptr},
      {"focusRectX", nullptr},
      {"focusRectY", nullptr},
      {"focusRectW", nullptr},
      {"focusRectH", nullptr},
      {"originalAudioPath", nullptr},
      {"transcriptionText", nullptr},
      {"noteText", text},
      {"sourceText", nullptr},
      {"extractedText", nullptr},
      {"visualDescription", nullptr},
      {"placeDetails", nullptr},
      {"tags", array{}},
      {"entities", array{}},
      {"searchKeywords", array{}},
      {"actionItems", array{}},
      {"importantDates", nullptr},
      {"aiConfidenceScore", nullptr},
      {"extractionStatus", "completed"},
      {"aiRetryAfter", nullptr},
      {"isFavorite", false},
      {"isArchived", false},
      {"isLocked", false},
      {"listIDs", array{}},
      {"createdAt", now},
      {"updatedAt", now},
      {"savedAt", now},
      {"lastOpenedAt", nullptr},
      {"noteMarkdown", nullptr},
      {"importProvenance", nullptr},
      {"attachments", nullptr},
      {"sharedImportID", nullptr},
  };
}

}  // namespace orvane::store

// The model view: what the assistant may see of a memory payload.
#ifndef ORVANE_STORE_MODEL_VIEW_H_
#define ORVANE_STORE_MODEL_VIEW_H_

#include <array>
#include <boost/json/object.hpp>
#include <string_view>

namespace orvane::store {

// Payload keys never shown to the assistant: local file paths, crop
// rectangles, provenance, share and deep-link data.
inline constexpr std::array<std::string_view, 10> excludedFromModelFields = {
    "localImagePath", "cardImagePath", "originalAudioPath", "focusRectX",       "focusRectY",
    "focusRectW",     "focusRectH",    "sharedImportID",    "importProvenance", "deepLink",
};

// The keys an object inside an array of objects keeps in the model view.
inline constexpr std::array<std::string_view, 5> modelAttachmentFields = {
    "filename", "uniformTypeIdentifier", "extractedText", "byteCount", "createdAt",
};

bool isExcludedFromModel(std::string_view key);

// modelView(of:): a copy of `payload` without the excluded keys, in which
// every top-level value that is an array made only of objects (an empty array
// too) has each object reduced to the modelAttachmentFields keys. Every other
// value, and everything nested deeper, is copied unchanged. Keys compare
// exactly. The payload itself is not changed.
boost::json::object modelView(const boost::json::object& payload);

}  // namespace orvane::store

#endif  // ORVANE_STORE_MODEL_VIEW_H_

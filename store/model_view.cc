/*
 * Copies a payload member by member in its own order, dropping excluded keys at the top level and
 * thinning out arrays of objects. Two key lists work in opposite ways: top-level keys pass unless
 * listed, while keys of objects in such arrays pass only if listed.
 */
#include "store/model_view.h"

#include <algorithm>
#include <boost/json/array.hpp>

namespace orvane::store {
namespace {

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// One element of another kind, as in [{...}, 1], makes this false, and modelView() then copies the
// whole array unreduced.
bool isArrayOfObjects(const boost::json::array& array) {
  return std::all_of(array.begin(), array.end(), [](const auto& v) { return v.is_object(); });
}

boost::json::array reduceObjects(const boost::json::array& objects) {
  boost::json::array reduced;
  reduced.reserve(objects.size());
  // An object with none of the listed keys becomes {} instead of vanishing, so the element count
  // and positions stay the same.
  for (const auto& element : objects) {
    boost::json::object kept;
    for (const auto& member : element.get_object()) {
      if (contains(modelAttachmentFields, member.key())) kept.emplace(member.key(), member.value());
    }
    reduced.emplace_back(std::move(kept));
  }
  return reduced;
}

}  // namespace

bool isExcludedFromModel(std::string_view key) { return contains(excludedFromModelFields, key); }

boost::json::object modelView(const boost::json::object& payload) {
  boost::json::object view;
  view.reserve(payload.size());
  for (const auto& member : payload) {
    if (isExcludedFromModel(member.key())) continue;
    const auto* array = member.value().if_array();
    if (array != nullptr && isArrayOfObjects(*array)) {
      view.emplace(member.key(), reduceObjects(*array));
    } else {
      view.emplace(member.key(), member.value());
    }
  }
  return view;
}

}  // namespace orvane::store

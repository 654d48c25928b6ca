// Changing members of a stored payload text in place.
//
// An update changes a few members of a memory and must leave the rest of
// its payload as the companion app wrote it: not only the same values, but
// the same bytes (spacing, the spelling of numbers and escapes, repeated
// keys). editMembers() therefore edits the stored text itself instead of
// writing the decoded payload anew.
#ifndef ORVANE_STORE_PAYLOAD_EDIT_H_
#define ORVANE_STORE_PAYLOAD_EDIT_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::store {

// One top-level member to set.
struct MemberEdit {
  std::string key;        // the key as a reader sees it (escapes decoded)
  std::string valueJson;  // the new value, as compact JSON text
};

// `payload`, JSON text whose top level is an object, with each member of
// `edits` set: the value of every member whose key (read with its escapes
// decoded, so "ti\u0074le" is "title") is an edited key is replaced by the
// new value's text, in place, at each occurrence of a repeated key; keys the
// object lacks are added after its last member, in the order of `edits`,
// written compactly. Every other byte stays as it was: the members' keys
// and the blanks around values included.
//
// Returns nothing when the streaming parser cannot read `payload` as an
// object. It does not check that `payload` is valid JSON throughout (values
// that are not edited are skipped, not read): a caller that must be sure
// of the result reads it back.
std::optional<std::string> editMembers(std::string_view payload,
                                       const std::vector<MemberEdit>& edits);

}  // namespace orvane::store

#endif  // ORVANE_STORE_PAYLOAD_EDIT_H_

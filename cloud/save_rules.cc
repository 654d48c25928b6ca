/*
 * Judges a save from the record, the stored sequence and the policy alone, reading and writing no
 * database, and returns the first rule broken as an error value.
 */
#include "cloud/save_rules.h"

namespace orvane::cloud {

CloudResult<Done> checkSavable(const Record& record) {
  if (record.recordID.recordName.empty())
    return fail(invalidArgumentsError("a record needs a name"));
  if (record.recordID.zoneID.zoneName.empty()) {
    return fail(invalidArgumentsError("a record needs a zone name"));
  }
  // The owner defaults to kCurrentUserDefaultName, so this fails only when the name was explicitly
  // emptied.
  if (record.recordID.zoneID.ownerName.empty()) {
    return fail(invalidArgumentsError("a record zone needs an owner name"));
  }
  if (record.recordType.empty()) return fail(invalidArgumentsError("a record needs a record type"));
  return Done{};
}

CloudResult<Done> checkSave(const Record& record, std::optional<ChangeSequence> stored,
                            SavePolicy policy) {
  // Returns before the changeTag is looked at, so a stale or malformed tag cannot fail an allKeys
  // save.
  if (policy == SavePolicy::allKeys) return Done{};
  const std::string& name = record.recordID.recordName;
  if (record.changeTag.empty()) {
    if (stored) return fail(recordExistsError(name));
    return Done{};
  }
  // Must precede the tag comparison: with nothing stored, a tag that parses to nothing would
  // compare equal and pass.
  if (!stored) return fail(recordNotFoundError(name));
  // A tag this database never made cannot match: the record is not a copy of
  // what is stored.
  if (parseChangeTag(record.changeTag) != stored) return fail(recordChangedError(name));
  return Done{};
}

}  // namespace orvane::cloud

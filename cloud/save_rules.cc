#include "cloud/save_rules.h"

namespace orvane::cloud {

std::optional<CloudError> checkSavable(const Record& record) {
  if (record.recordID.recordName.empty()) return invalidArgumentsError("a record needs a name");
  if (record.recordID.zoneID.zoneName.empty()) {
    return invalidArgumentsError("a record needs a zone name");
  }
  if (record.recordID.zoneID.ownerName.empty()) {
    return invalidArgumentsError("a record zone needs an owner name");
  }
  if (record.recordType.empty()) return invalidArgumentsError("a record needs a record type");
  return std::nullopt;
}

std::optional<CloudError> checkSave(const Record& record, std::optional<ChangeSequence> stored,
                                    SavePolicy policy) {
  if (policy == SavePolicy::allKeys) return std::nullopt;
  const std::string& name = record.recordID.recordName;
  if (record.changeTag.empty()) {
    if (stored) return recordExistsError(name);
    return std::nullopt;
  }
  if (!stored) return recordNotFoundError(name);
  // A tag this database never made cannot match: the record is not a copy of
  // what is stored.
  if (parseChangeTag(record.changeTag) != stored) return recordChangedError(name);
  return std::nullopt;
}

}  // namespace orvane::cloud

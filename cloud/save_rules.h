// The rules every record database applies to a record it is asked to save,
// kept in one place so that all implementations judge a save alike.
#ifndef ORVANE_CLOUD_SAVE_RULES_H_
#define ORVANE_CLOUD_SAVE_RULES_H_

#include <optional>

#include "cloud/change_sequence.h"
#include "cloud/cloud_error.h"
#include "cloud/record_database.h"

namespace orvane::cloud {

// invalidArguments when `record` cannot be stored at all: it has no record
// name, no zone name, no owner name or no record type.
CloudResult<Done> checkSavable(const Record& record);

// Whether `record` may replace what the database holds under its name:
// `stored` is the sequence of the stored record, nothing when there is none.
// Under ifServerRecordUnchanged: a record without changeTag may only be
// created (recordExistsError otherwise); a record with a changeTag may only
// replace the stored record of that very tag (recordChangedError otherwise,
// recordNotFoundError when nothing is stored any more). allKeys allows all.
// Fails with the error to report for the record.
CloudResult<Done> checkSave(const Record& record, std::optional<ChangeSequence> stored,
                            SavePolicy policy);

}  // namespace orvane::cloud

#endif  // ORVANE_CLOUD_SAVE_RULES_H_

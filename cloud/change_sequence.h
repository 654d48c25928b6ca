// Change sequence numbers, and the change tags and change tokens made of them.
//
// A record database numbers its writes: every record written takes the next
// number of one counter per database, which is never reused, not even after
// the record is gone. A record's number is its version (its changeTag, as
// decimal text), and the change feed of a zone delivers records in the order
// of their numbers, so "the last number delivered" is all a change token needs
// to hold to resume a pass.
#ifndef ORVANE_CLOUD_CHANGE_SEQUENCE_H_
#define ORVANE_CLOUD_CHANGE_SEQUENCE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_error.h"

namespace orvane::cloud {

// Numbers start at 1; 0 stands for "before the first write".
using ChangeSequence = std::int64_t;

// The changeTag of a record written with `sequence`: its decimal text.
std::string changeTagFor(ChangeSequence sequence);

// The sequence a changeTag stands for, or nothing when `tag` is not one that
// changeTagFor() makes (empty, signs, leading zeros, blanks, overflow).
std::optional<ChangeSequence> parseChangeTag(std::string_view tag);

// The change token that resumes a pass after the record written with
// `sequence` (0: from the start).
std::string encodeChangeToken(ChangeSequence sequence);

// The sequence held by `token`, or nothing when `token` was not made by
// encodeChangeToken(). The caller still has to check that the number is one
// its database has issued.
std::optional<ChangeSequence> decodeChangeToken(std::string_view token);

// Where a page of the change feed asked for with `since` and `resultsLimit`
// starts: after the record written with the returned number (0 without a
// token). invalidArguments for a token not made by encodeChangeToken() or a
// negative limit.
CloudResult<ChangeSequence> pageStart(const std::optional<std::string>& since, int resultsLimit);

}  // namespace orvane::cloud

#endif  // ORVANE_CLOUD_CHANGE_SEQUENCE_H_

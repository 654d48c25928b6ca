// The small memory library every fuzz target runs against, and the checks
// that hold whatever the input: replies keep the one-line framing, and
// nothing a locked memory holds, nothing in a hidden payload key and nothing
// in a dropped attachment key ever reaches the output.
//
// A failed check aborts the process (libFuzzer then records the input), so
// the checks are for fuzz targets only.
#ifndef ORVANE_FUZZ_FUZZ_LIBRARY_H_
#define ORVANE_FUZZ_FUZZ_LIBRARY_H_

#include <boost/json/object.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/memory_record_database.h"

namespace orvane::fuzz {

// Memory ids of the library.
inline constexpr char kOpenId[] = "0A0A0A0A-1111-4111-8111-111111111111";       // hidden keys set
inline constexpr char kPlainId[] = "0B0B0B0B-2222-4222-8222-222222222222";      // a new note
inline constexpr char kLowerId[] = "0c0c0c0c-3333-4333-8333-333333333333";      // lower-case name
inline constexpr char kLockedId[] = "0D0D0D0D-4444-4444-8444-444444444444";     // isLocked true
inline constexpr char kLockedOneId[] = "0E0E0E0E-5555-4555-8555-555555555555";  // isLocked 1

// The ids of the locked memories.
const std::vector<std::string>& lockedIds();

// Words that only locked memories, hidden payload keys, dropped attachment
// keys and the hidden members of list records hold. Plain lower-case ASCII
// letters, so that they survive folding and can be searched for.
const std::vector<std::string>& secretMarkers();

// Fills `db` with the library: five memories (two of them locked), a
// categories record and two list records, all in the library zone.
void seedLibrary(cloud::MemoryRecordDatabase& db);

// Aborts unless `line` is one complete reply: a JSON object, valid UTF-8,
// with "jsonrpc" "2.0", an "id", and exactly one of "result" and "error".
void checkReplyLine(std::string_view line);

// Aborts when a result in `output` (reply lines, as the server wrote them)
// holds a secret marker that has not been published since: a marker the
// input itself stored in an unlocked memory (through create_memory or
// update_memory) is no longer secret. Ids and error messages are not looked
// at: they repeat the request. (checkReplyLine() checks the memories a tool
// result shows: no locked id, no hidden key.)
void checkNoSecrets(std::string_view output, cloud::MemoryRecordDatabase& db);

// Aborts when a locked memory's record, or a hidden key of an unlocked
// memory, differs from what seedLibrary() stored.
void checkSecretsUnchanged(cloud::MemoryRecordDatabase& db);

// Equality of JSON values in which numbers compare by their exact value,
// whatever kind they are held as: a stored text may spell 1.0 as 1, but
// 12345678901234567890123 must stay exactly that.
bool sameJson(const boost::json::value& a, const boost::json::value& b);

// Aborts with `what` on standard error unless `condition` holds.
void require(bool condition, const char* what);

}  // namespace orvane::fuzz

#endif  // ORVANE_FUZZ_FUZZ_LIBRARY_H_

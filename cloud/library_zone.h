// The record zone that holds the memory library, and the type of its memory
// records: the names the companion app and every tool of this system share.
#ifndef ORVANE_CLOUD_LIBRARY_ZONE_H_
#define ORVANE_CLOUD_LIBRARY_ZONE_H_

#include "cloud/record_database.h"

namespace orvane::cloud {

inline constexpr char kLibraryZoneName[] = "OrvaneMemories";
inline constexpr char kMemoryRecordType[] = "Memory";

// Zone kLibraryZoneName of the signed-in user.
inline RecordZoneID libraryZoneID() {
  return RecordZoneID{kLibraryZoneName, kCurrentUserDefaultName};
}

}  // namespace orvane::cloud

#endif  // ORVANE_CLOUD_LIBRARY_ZONE_H_

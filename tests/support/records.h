// Records of the library zone made and read back by the tests of a record
// database.
#ifndef ORVANE_TESTS_SUPPORT_RECORDS_H_
#define ORVANE_TESTS_SUPPORT_RECORDS_H_

#include <map>
#include <string>
#include <vector>

#include "cloud/cloud_error.h"
#include "cloud/library_zone.h"
#include "cloud/record_database.h"

namespace orvane::testing {

// The zone that holds the memory library.
inline const cloud::RecordZoneID kLibraryZone = cloud::libraryZoneID();

// A memory record `name` of the library zone holding `payload`, as a new
// record is saved: no change tag, no date.
cloud::Record newRecord(const std::string& name, const std::string& payload);
// The same, last changed at `updatedAt` (seconds since the reference date).
cloud::Record newRecord(const std::string& name, const std::string& payload, double updatedAt);

// The names of the library zone's records in change order, read in one
// page. Fails the calling test (ADD_FAILURE) when the read fails.
std::vector<std::string> namesIn(cloud::RecordDatabase& db);

// Every record of the library zone by name: its payload ("" for none), read
// in pages of `pageSize` from the start of the change feed; the error of the
// first page that fails.
cloud::CloudResult<std::map<std::string, std::string>> readAll(cloud::RecordDatabase& db,
                                                               int pageSize = 200);

// The same, in pages of 50, for a test that expects the read to succeed: a
// zone that does not exist holds no records; any other failure fails the
// calling test.
std::map<std::string, std::string> payloadsIn(cloud::RecordDatabase& db);

}  // namespace orvane::testing

#endif  // ORVANE_TESTS_SUPPORT_RECORDS_H_

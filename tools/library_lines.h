// The line format of orvane-library's import and export: one record per
// line, as a JSON object.
//
//   {"recordName":"…","recordType":"Memory","updatedAt":769460564.5,"payload":{…}}
//   {"recordName":"…","recordType":"Memory","payloadText":"…"}
//
// "recordName" is required. "recordType" defaults to "Memory". "updatedAt",
// optional, is the record's date (seconds since 2001-01-01 00:00:00 UTC),
// written as the shortest number that reads back exactly. "payload"
// holds any JSON value, stored as its compact JSON text with members in their
// own order; "payloadText" holds a string, stored as exactly its UTF-8
// bytes; a line with neither describes a record without payload. Export
// writes "payload" only when that gives back the stored bytes exactly, so
// export followed by import reproduces every record byte for byte.
#ifndef ORVANE_TOOLS_LIBRARY_LINES_H_
#define ORVANE_TOOLS_LIBRARY_LINES_H_

#include <string>
#include <string_view>

#include "cloud/record_database.h"
#include "common/result.h"

namespace orvane::tools {

// The record that `line` describes, in `zone`, without changeTag. Fails
// with the reason (a sentence fragment, no line number) when the line is not
// a JSON object, lacks a non-empty string "recordName", has a "recordType"
// that is not a non-empty string, an "updatedAt" that is not a finite
// number, a "payloadText" that is not a string, both "payload" and
// "payloadText", or any other member (so that a misspelt key is not silently
// dropped). A line that is no JSON object is told apart: a JSON value of
// another kind, a byte-order mark, bytes that are not UTF-8 (with their
// place), and the lines of pretty-printed JSON, each with a hint.
Result<cloud::Record, ErrorMessage> recordFromLine(std::string_view line,
                                                   const cloud::RecordZoneID& zone);

// The line, without line break, from which recordFromLine() gives `record`
// back (changeTag aside). Fails, naming the record, when its name, type or
// payload is not valid UTF-8 (a JSON line cannot carry such bytes without
// changing them) or its updatedAt is not finite.
Result<std::string, ErrorMessage> lineFromRecord(const cloud::Record& record);

// True for a line of nothing but spaces, tabs and carriage returns, which an
// import skips.
bool isBlankLine(std::string_view line);

}  // namespace orvane::tools

#endif  // ORVANE_TOOLS_LIBRARY_LINES_H_

/*
 * Checks the conversions between a cloud record and its one-line JSON form, and the test for blank
 * lines. Most tests walk a table and put the case's name or text into the failure message. Lines
 * written by lineFromRecord() are compared as whole strings and then read back through
 * recordFromLine(), so a change to either side has to keep the round trip. Refusals of bad lines
 * are compared word for word, so rewording a message in the tool means changing it here too.
 */
#include "tools/library_lines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "cloud/library_zone.h"

namespace orvane::tools {
namespace {

// The lines do not name a zone: the reader is given this one, and the records to be written carry
// it too, so that the IDs compare equal after a round trip.
const cloud::RecordZoneID kZone = cloud::libraryZoneID();

TEST(LibraryLinesTest, ReadsRecordsFromLines) {
  struct Case {
    const char* name;
    const char* line;
    const char* recordName;
    const char* recordType;
    // Optional, because no payload, an empty payload and the four bytes null are three different
    // results.
    std::optional<std::string> payload;
  } cases[] = {
      {"payload object keeps its member order", R"({"recordName":"A","payload":{"z":1,"a":"x/y"}})",
       "A", "Memory", R"({"z":1,"a":"x/y"})"},
      {"payload is written compactly", R"( { "recordName" : "A" , "payload" : [ 1 , 2.5 ] } )", "A",
       "Memory", "[1,2.5]"},
      {"scalar payload", R"({"recordName":"A","payload":"text"})", "A", "Memory", R"("text")"},
      {"null payload", R"({"recordName":"A","payload":null})", "A", "Memory", "null"},
      {"payloadText is stored as its bytes", R"({"recordName":"A","payloadText":"a\"b\nc\u00e9"})",
       "A", "Memory", "a\"b\nc\xc3\xa9"},
      {"empty payloadText", R"({"recordName":"A","payloadText":""})", "A", "Memory", ""},
      {"no payload", R"({"recordName":"A"})", "A", "Memory", std::nullopt},
      {"record type", R"({"recordName":"categories","recordType":"Categories"})", "categories",
       "Categories", std::nullopt},
      {"carriage return at the end", "{\"recordName\":\"A\"}\r", "A", "Memory", std::nullopt},
  };
  for (const auto& c : cases) {
    auto record = recordFromLine(c.line, kZone);
    // Stops the test here on failure, because the checks below dereference the record.
    ASSERT_TRUE(record.ok()) << c.name << ": " << record.error().text;
    EXPECT_EQ(record->recordID.recordName, c.recordName) << c.name;
    EXPECT_EQ(record->recordID.zoneID, kZone) << c.name;
    EXPECT_EQ(record->recordType, c.recordType) << c.name;
    EXPECT_EQ(record->payload, c.payload) << c.name;
    // None of these lines gives a change tag, so the record must come out like one that has not
    // been saved yet.
    EXPECT_TRUE(record->changeTag.empty()) << c.name;
  }
}

// Covers broken JSON, valid JSON that is not an object, wrong encodings, deep nesting and wrong
// members. Broken JSON gets a hint when the line looks like part of a larger array or of a
// pretty-printed object. Validity outranks depth: 600 brackets that are never closed are reported
// as not valid JSON, while 600 closed ones are nested too deeply.
TEST(LibraryLinesTest, RefusesBadLinesWithTheReason) {
  // The line's own object counts as a level: 512 arrays inside it make 513, one more than the 512
  // allowed.
  struct Case {
    const char* name;
    // A std::string, because the UTF-16 case holds a zero byte: its explicit length of 4 keeps FF
    // FE 7B 00, where a C string would end after three bytes.
    std::string line;
    // Byte positions in messages count from one. In the Latin-1 case the text up to the value's
    // opening quote fills bytes 1 to 15 and "Caf" 16 to 18, so E9 is byte 19.
    const char* reason;
  } cases[] = {
      {"not json", "recordName: A", "not valid JSON"},
      {"truncated", R"({"recordName":"A")", "not valid JSON"},
      {"array", R"([{"recordName":"A"}])",
       "not a JSON object but a JSON array; orvane-library reads one record a line, each a JSON "
       "object on a line of its own"},
      {"bare string", R"("A")", "not a JSON object: the line holds a string"},
      {"null", "null", "not a JSON object: the line holds null"},
      {"number", " 5 ", "not a JSON object: the line holds a number"},
      {"boolean", "true", "not a JSON object: the line holds a boolean"},
      {"utf-8 byte-order mark", "\xEF\xBB\xBF{\"recordName\":\"A\"}",
       "the line starts with a byte-order mark (bytes EF BB BF); save the file as UTF-8 without a "
       "byte-order mark"},
      {"utf-16 byte-order mark", std::string("\xFF\xFE{\0", 4),
       "the line starts with a byte-order mark (bytes FF FE); save the file as UTF-8 without a "
       "byte-order mark"},
      {"latin-1 byte", "{\"recordName\":\"Caf\xE9\"}",
       "byte 19 of the line (E9) is not UTF-8; save the file as UTF-8"},
      {"start of a pretty-printed array", "[",
       "not valid JSON; this looks like a JSON array spread over lines: orvane-library reads one "
       "record a line, each a JSON object on a line of its own (jq -c '.[]' FILE writes an array "
       "so)"},
      {"array of records, one a line", R"(  [{"recordName":"A"},)",
       "not valid JSON; this looks like a JSON array spread over lines: orvane-library reads one "
       "record a line, each a JSON object on a line of its own (jq -c '.[]' FILE writes an array "
       "so)"},
      {"member of a pretty-printed object", R"(    "recordName": "A",)",
       "not valid JSON; this looks like pretty-printed JSON: orvane-library reads one record a "
       "line, each a JSON object on a line of its own (jq -c . FILE writes records so)"},
      {"opening brace alone", "{\r",
       "not valid JSON; this looks like pretty-printed JSON: orvane-library reads one record a "
       "line, each a JSON object on a line of its own (jq -c . FILE writes records so)"},
      {"too deep",
       "{\"recordName\":\"A\",\"payload\":" + std::string(600, '[') + std::string(600, ']') + "}",
       "nested too deeply: its arrays and objects go more than 512 levels deep; give a payload "
       "that deep as a string in \"payloadText\""},
      {"one level too deep",
       "{\"recordName\":\"A\",\"payload\":" + std::string(512, '[') + std::string(512, ']') + "}",
       "nested too deeply: its arrays and objects go more than 512 levels deep; give a payload "
       "that deep as a string in \"payloadText\""},
      {"too deep and broken", "{\"recordName\":\"A\",\"payload\":" + std::string(600, '['),
       "not valid JSON"},
      {"updatedAt not a number", R"({"recordName":"A","updatedAt":"2025-01-01"})",
       "\"updatedAt\" must be a number: seconds since 2001-01-01 00:00:00 UTC"},
      {"missing name", R"({"payload":{}})", "\"recordName\" is missing"},
      {"empty name", R"({"recordName":""})", "\"recordName\" must be a non-empty string"},
      {"numeric name", R"({"recordName":7})", "\"recordName\" must be a non-empty string"},
      {"null type", R"({"recordName":"A","recordType":null})",
       "\"recordType\" must be a non-empty string"},
      {"payloadText not a string", R"({"recordName":"A","payloadText":{}})",
       "\"payloadText\" must be a string"},
      {"both payloads", R"({"recordName":"A","payload":{},"payloadText":""})",
       "a line may have \"payload\" or \"payloadText\", not both"},
      {"misspelt key", R"({"recordName":"A","payLoad":{}})", "unknown member \"payLoad\""},
  };
  for (const auto& c : cases) {
    auto record = recordFromLine(c.line, kZone);
    ASSERT_FALSE(record.ok()) << c.name;
    EXPECT_EQ(record.error().text, c.reason) << c.name;
  }
}

// The fixed name makes the start of every expected line a constant and gives the refusal test
// something to look for in the message. No date is set, so the written line has no "updatedAt"
// unless the test adds one.
cloud::Record recordWith(std::optional<std::string> payload, std::string type = "Memory") {
  cloud::Record record;
  record.recordID = cloud::RecordID{"7D3C0F4E-0000-4000-8000-000000000001", kZone};
  record.recordType = std::move(type);
  record.payload = std::move(payload);
  return record;
}

// An object or array goes inline as "payload" when reading it back gives the same bytes; otherwise
// it travels as an escaped string in "payloadText". {"a": 1} would lose its blank, 1.0 its
// spelling and x\/y its backslash, so these go as text. So does the scalar null, although the
// reader would turn an inline null into the same four bytes.
TEST(LibraryLinesTest, WritesPayloadOnlyWhenItReadsBackExactly) {
  // The last two cases sit on either side of the depth limit: 511 arrays and the line's object
  // make 512 levels and stay inline, while 512 arrays would make 513 and become text.
  struct Case {
    const char* name;
    std::optional<std::string> payload;
    std::string expectedTail;  // the line after "recordType"
  } cases[] = {
      {"compact object", R"({"b":1,"a":[true,null]})", R"(,"payload":{"b":1,"a":[true,null]}})"},
      {"object with blanks", R"({"a": 1})", R"(,"payloadText":"{\"a\": 1}"})"},
      {"number that would be rewritten", R"({"a":1.0})", R"(,"payloadText":"{\"a\":1.0}"})"},
      {"escaped slash", R"({"a":"x\/y"})", R"(,"payloadText":"{\"a\":\"x\\/y\"}"})"},
      {"scalar json", "null", R"(,"payloadText":"null"})"},
      {"plain text", "line one\nline two\t\x01", R"(,"payloadText":"line one\nline two\t\u0001"})"},
      {"empty", "", R"(,"payloadText":""})"},
      {"none", std::nullopt, "}"},
      // Inline, the line would be one level deeper than any line may be.
      {"as deep as a document may be", std::string(512, '[') + std::string(512, ']'),
       R"(,"payloadText":")" + std::string(512, '[') + std::string(512, ']') + "\"}"},
      {"one level less", std::string(511, '[') + std::string(511, ']'),
       R"(,"payload":)" + std::string(511, '[') + std::string(511, ']') + "}"},
  };
  for (const auto& c : cases) {
    cloud::Record record = recordWith(c.payload);
    auto line = lineFromRecord(record);
    ASSERT_TRUE(line.ok()) << c.name << ": " << line.error().text;
    // Comparing the whole line also fixes the order of its members.
    EXPECT_EQ(*line, std::string(R"({"recordName":"7D3C0F4E-0000-4000-8000-000000000001",)"
                                 R"("recordType":"Memory")") +
                         c.expectedTail)
        << c.name;

    // Whichever form was chosen, the reader must return the payload byte for byte, and no payload
    // as none.
    auto back = recordFromLine(*line, kZone);
    ASSERT_TRUE(back.ok()) << c.name << ": " << back.error().text;
    EXPECT_EQ(back->payload, record.payload) << c.name;
    EXPECT_EQ(back->recordID, record.recordID) << c.name;
    EXPECT_EQ(back->recordType, record.recordType) << c.name;
  }
}

// The record's date goes out and comes back as the same double, in the
// shortest text that reads back exactly.
TEST(LibraryLinesTest, CarriesTheRecordDate) {
  // The values include a whole number written without ".0", numbers that need an exponent, and
  // both ends of the range of double: the smallest positive value, 5e-324, and the largest finite
  // one.
  struct Case {
    double updatedAt;
    const char* text;
  } cases[] = {
      {769460564.5, "769460564.5"},
      {769514400.0, "769514400"},
      {0.1, "0.1"},
      {-1.25, "-1.25"},
      {1e21, "1e+21"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    cloud::Record record = recordWith(R"({"a":1})");
    record.updatedAt = c.updatedAt;
    auto line = lineFromRecord(record);
    ASSERT_TRUE(line.ok()) << c.text << ": " << line.error().text;
    // The date stands between the type and the payload, as a bare number.
    EXPECT_EQ(*line, std::string(R"({"recordName":"7D3C0F4E-0000-4000-8000-000000000001",)"
                                 R"("recordType":"Memory","updatedAt":)") +
                         c.text + R"(,"payload":{"a":1}})");
    auto back = recordFromLine(*line, kZone);
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.error().text;
    ASSERT_TRUE(back->updatedAt.has_value()) << c.text;
    // Compares the bits, which is stricter than ==: that would take 0.0 and -0.0 for the same
    // date.
    EXPECT_EQ(std::memcmp(&*back->updatedAt, &c.updatedAt, sizeof(double)), 0) << c.text;
  }

  cloud::Record endless = recordWith(std::nullopt);
  // JSON has no number for infinity, so the writer must return an error.
  endless.updatedAt = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(lineFromRecord(endless).ok());
  auto dateless = recordFromLine(R"({"recordName":"A"})", kZone);
  ASSERT_TRUE(dateless.ok());
  // A missing date must stay missing: zero would be a real date, the start of 2001.
  EXPECT_FALSE(dateless->updatedAt.has_value());
}

// The byte FF occurs nowhere in valid UTF-8, and the payload is otherwise a proper object, so the
// encoding alone causes the refusal. The message has to name the record, because the bad bytes
// alone would not tell a user which one to mend.
TEST(LibraryLinesTest, RefusesBytesThatAreNotUtf8NamingTheRecord) {
  auto payload = lineFromRecord(recordWith(std::string("{\"a\":\"\xff\"}")));
  ASSERT_FALSE(payload.ok());
  EXPECT_NE(payload.error().text.find("7D3C0F4E-0000-4000-8000-000000000001"), std::string::npos);
  EXPECT_NE(payload.error().text.find("not valid UTF-8"), std::string::npos);

  // C3 opens a two-byte character that the string ends before completing; the type is checked as
  // well as the payload.
  EXPECT_FALSE(lineFromRecord(recordWith(std::nullopt, "Mem\xc3")).ok());
}

// A carriage return counts as blank, so an empty line from a file with CRLF line ends is blank
// too. White space around other text does not make a line blank.
TEST(LibraryLinesTest, BlankLines) {
  EXPECT_TRUE(isBlankLine(""));
  EXPECT_TRUE(isBlankLine(" \t\r"));
  EXPECT_FALSE(isBlankLine(" {} "));
}

}  // namespace
}  // namespace orvane::tools

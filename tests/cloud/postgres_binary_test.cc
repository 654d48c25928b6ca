// Values in PostgreSQL's binary form, without a server: the parameters as
// libpq is handed them, the columns of a result made in memory, and the
// rows of a binary COPY.
#include "cloud/postgres_binary.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::cloud::postgres {
namespace {

TEST(PostgresBinaryTest, NumbersRoundTripInNetworkOrder) {
  std::string bytes;
  appendUint(bytes, 0x0102, 2);
  appendUint(bytes, 0xA1B2C3D4, 4);
  EXPECT_EQ(bytes, std::string("\x01\x02\xA1\xB2\xC3\xD4", 6));
  EXPECT_EQ(readUint(bytes.data() + 2, 4), 0xA1B2C3D4u);

  for (std::int64_t value :
       {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1},
        std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    std::string eight;
    appendUint(eight, static_cast<std::uint64_t>(value), 8);
    ASSERT_EQ(eight.size(), 8u);
    EXPECT_EQ(static_cast<std::int64_t>(readUint(eight.data(), 8)), value);
  }
  std::string minusOne;
  appendUint(minusOne, static_cast<std::uint64_t>(std::int64_t{-1}), 8);
  EXPECT_EQ(minusOne, std::string(8, '\xff'));
}

TEST(PostgresBinaryTest, DoublesKeepEveryBit) {
  for (double value :
       {0.0, -0.0, 1.5, -1e308, std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    const double back = bitsDouble(doubleBits(value));
    EXPECT_EQ(doubleBits(back), doubleBits(value)) << value;
  }
  EXPECT_TRUE(std::signbit(bitsDouble(doubleBits(-0.0))));
  // float8 is IEEE 754 binary64, most significant byte first.
  std::string bytes;
  appendUint(bytes, doubleBits(1.0), 8);
  EXPECT_EQ(bytes, std::string("\x3f\xf0\0\0\0\0\0\0", 8));
}

TEST(PostgresBinaryTest, ParamsTellNullFromEmpty) {
  const std::string name = "note";
  Params params;
  params.text(name)
      .bytes(std::nullopt)
      .bytes(std::string())
      .int8(-2)
      .float8(std::nullopt)
      .float8(0.25)
      .null(kInt8Oid)
      .textArray({"a\"b", "c\\d", ""})
      .textArray({});
  const Params::Arrays arrays = params.arrays();
  ASSERT_EQ(arrays.values.size(), 9u);
  EXPECT_EQ(arrays.types, (std::vector<Oid>{kTextOid, kByteaOid, kByteaOid, kInt8Oid, kFloat8Oid,
                                            kFloat8Oid, kInt8Oid, kTextArrayOid, kTextArrayOid}));
  EXPECT_EQ(arrays.formats, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 0, 0}));
  // A view is passed as it is, not copied.
  EXPECT_EQ(arrays.values[0], name.data());
  EXPECT_EQ(arrays.lengths[0], 4);
  // No payload is a NULL; an empty one is a value of no bytes.
  EXPECT_EQ(arrays.values[1], nullptr);
  EXPECT_NE(arrays.values[2], nullptr);
  EXPECT_EQ(arrays.lengths[2], 0);
  EXPECT_EQ(std::string(arrays.values[3], 8), std::string("\xff\xff\xff\xff\xff\xff\xff\xfe", 8));
  EXPECT_EQ(arrays.values[4], nullptr);
  EXPECT_EQ(readUint(arrays.values[5], 8), doubleBits(0.25));
  EXPECT_EQ(arrays.values[6], nullptr);
  EXPECT_EQ(std::string(arrays.values[7], arrays.lengths[7]), R"({"a\"b","c\\d",""})");
  EXPECT_EQ(std::string(arrays.values[8], arrays.lengths[8]), "{}");
}

struct ResultFree {
  void operator()(PGresult* result) const { PQclear(result); }
};
using OwnedResult = std::unique_ptr<PGresult, ResultFree>;

// A result made in memory with binary columns of `types`, and `rows` of
// values (nothing: NULL).
OwnedResult makeResult(const std::vector<Oid>& types,
                       const std::vector<std::vector<std::optional<std::string>>>& rows) {
  OwnedResult result(PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK));
  std::vector<PGresAttDesc> columns(types.size());
  std::vector<std::string> names(types.size());
  for (std::size_t i = 0; i < types.size(); ++i) {
    names[i] = "c" + std::to_string(i);
    columns[i] = PGresAttDesc{names[i].data(), 0, 0, 1, types[i], -1, -1};
  }
  EXPECT_EQ(PQsetResultAttrs(result.get(), static_cast<int>(columns.size()), columns.data()), 1);
  for (std::size_t row = 0; row < rows.size(); ++row) {
    for (std::size_t column = 0; column < rows[row].size(); ++column) {
      std::optional<std::string> value = rows[row][column];
      EXPECT_EQ(
          PQsetvalue(result.get(), static_cast<int>(row), static_cast<int>(column),
                     value ? value->data() : nullptr, value ? static_cast<int>(value->size()) : -1),
          1);
    }
  }
  return result;
}

std::string eightBytes(std::uint64_t value) {
  std::string bytes;
  appendUint(bytes, value, 8);
  return bytes;
}

// The pieces of PostgreSQL's binary COPY format: counts and lengths in
// network order, a field as its length and bytes.
std::string u16(std::uint64_t value) {
  std::string bytes;
  appendUint(bytes, value, 2);
  return bytes;
}

std::string u32(std::uint64_t value) {
  std::string bytes;
  appendUint(bytes, value, 4);
  return bytes;
}

std::string field(std::string_view bytes) { return u32(bytes.size()) + std::string(bytes); }

std::string int8Field(std::int64_t value) {
  return u32(8) + eightBytes(static_cast<std::uint64_t>(value));
}

const std::string kCopySignature("PGCOPY\n\xff\r\n\0", 11);

TEST(PostgresBinaryTest, RowsReadBinaryColumns) {
  ASSERT_TRUE(libPq().ok()) << libPq().error().text;
  const std::string payload("p\0q", 3);
  OwnedResult result = makeResult(
      {kInt8Oid, kInt4Oid, kBoolOid, kTextOid, kByteaOid, kFloat8Oid},
      {{eightBytes(static_cast<std::uint64_t>(std::int64_t{-5})), std::string("\x80\0\0\0", 4),
        std::string(1, '\x01'), "note", payload, eightBytes(doubleBits(-0.5))},
       {std::nullopt, std::nullopt, std::string(1, '\0'), "", std::string(), std::nullopt},
       {eightBytes(7), std::string(4, '\0'), std::nullopt, std::nullopt, std::nullopt,
        std::nullopt}});
  Rows rows(result.get());
  ASSERT_EQ(rows.count(), 3);
  EXPECT_TRUE(rows.shaped({kInt8Oid, kInt4Oid, kBoolOid, kTextOid, kByteaOid, kFloat8Oid}));
  EXPECT_EQ(rows.int8(0, 0), -5);
  EXPECT_EQ(rows.int4(0, 1), std::numeric_limits<std::int32_t>::min());
  EXPECT_TRUE(rows.boolean(0, 2));
  EXPECT_FALSE(rows.boolean(1, 2));
  std::string text = "old";
  rows.assignText(0, 3, text);
  EXPECT_EQ(text, "note");
  EXPECT_EQ(rows.float8(0, 5), -0.5);
  EXPECT_EQ(rows.float8(1, 5), std::nullopt);

  // A payload keeps its NUL bytes, with zeroed slack past its end; an empty
  // one is a value, a NULL none.
  std::optional<std::string> out;
  rows.assignPayload(0, 4, out);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, payload);
  ASSERT_GE(out->capacity(), payload.size() + kPayloadSlack);
  EXPECT_EQ(std::memcmp(out->data() + payload.size(), std::string(kPayloadSlack, '\0').data(),
                        kPayloadSlack),
            0);
  rows.assignPayload(1, 4, out);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "");
  EXPECT_FALSE(rows.isNull(1, 4));
  rows.assignPayload(2, 4, out);
  EXPECT_FALSE(out);
}

TEST(PostgresBinaryTest, RowsOfAnotherShapeAreRefused) {
  ASSERT_TRUE(libPq().ok()) << libPq().error().text;
  struct Case {
    const char* what;
    std::vector<Oid> types;
    std::vector<std::optional<std::string>> row;
    std::vector<Oid> expected;
    bool shaped;
  } cases[] = {
      {"as expected", {kInt8Oid, kTextOid}, {eightBytes(1), "x"}, {kInt8Oid, kTextOid}, true},
      {"a NULL of a fixed size", {kInt8Oid}, {std::nullopt}, {kInt8Oid}, true},
      {"a column fewer", {kInt8Oid}, {eightBytes(1)}, {kInt8Oid, kTextOid}, false},
      {"a column more", {kInt8Oid, kTextOid}, {eightBytes(1), "x"}, {kInt8Oid}, false},
      {"another type", {kInt4Oid}, {std::string(4, '\0')}, {kInt8Oid}, false},
      {"an int8 of four bytes", {kInt8Oid}, {std::string(4, '\0')}, {kInt8Oid}, false},
      {"a float8 of no bytes", {kFloat8Oid}, {std::string()}, {kFloat8Oid}, false},
      {"a bool of two bytes", {kBoolOid}, {std::string(2, '\0')}, {kBoolOid}, false},
  };
  for (const auto& c : cases) {
    OwnedResult result = makeResult(c.types, {c.row});
    const Rows rows(result.get());
    const bool shaped = c.expected.size() == 1 ? rows.shaped({c.expected[0]})
                                               : rows.shaped({c.expected[0], c.expected[1]});
    EXPECT_EQ(shaped, c.shaped) << c.what;
  }
}

TEST(PostgresBinaryTest, CopyRowsFollowTheBinaryCopyFormat) {
  Record full;
  full.recordID.recordName = "n";
  full.recordType = "T";
  full.payload = std::string("\0", 1);
  full.updatedAt = 2.0;
  Record bare = full;
  bare.recordID.recordName = "m";
  bare.payload = std::string();
  bare.updatedAt.reset();
  Record none = bare;
  none.payload.reset();
  const std::vector<Record> records = {full, bare, none};
  const std::vector<std::size_t> indices = {0, 1, 2};
  const std::vector<std::int64_t> zoneIds = {3, 3, 3};
  const std::vector<ChangeSequence> sequences = {10, 11, 12};
  CopyRows rows(records, indices, zoneIds, sequences);
  std::string out;
  EXPECT_FALSE(rows.next(out));

  const std::string null = u32(0xffffffffu);
  std::string expected = kCopySignature + u32(0) + u32(0);
  expected += u16(6) + int8Field(3) + field("n") + int8Field(10) + field("T") +
              field(std::string("\0", 1)) + u32(8) + eightBytes(doubleBits(2.0));
  expected += u16(6) + int8Field(3) + field("m") + int8Field(11) + field("T") + field("") + null;
  expected += u16(6) + int8Field(3) + field("m") + int8Field(12) + field("T") + null + null;
  expected += u16(0xffff);
  EXPECT_EQ(out, expected);
}

TEST(PostgresBinaryTest, CopyRowsComeInChunks) {
  Record large;
  large.recordID.recordName = "big";
  large.recordType = "T";
  large.payload = std::string(kCopyChunk, 'x');
  const std::vector<Record> records = {large, large};
  const std::vector<std::size_t> indices = {0, 1};
  const std::vector<std::int64_t> zoneIds = {1, 1};
  const std::vector<ChangeSequence> sequences = {1, 2};
  CopyRows rows(records, indices, zoneIds, sequences);
  std::string first, second;
  EXPECT_TRUE(rows.next(first));
  EXPECT_FALSE(rows.next(second));
  // The header once, each record whole in one chunk, the trailer last.
  EXPECT_EQ(first.rfind("PGCOPY\n", 0), 0u);
  EXPECT_EQ(second.find("PGCOPY"), std::string::npos);
  EXPECT_GT(first.size(), kCopyChunk);
  EXPECT_EQ(second.substr(second.size() - 2), std::string("\xff\xff", 2));
  EXPECT_EQ(first.size() - 19, second.size() - 2);
}

// The messages of a COPY out as the server sends them: the header in front
// of the first row, a row a message, the trailer alone.
TEST(PostgresBinaryTest, CopyOutReaderReadsRowByRow) {
  const std::string header = kCopySignature + u32(0) + u32(0);
  const std::string null = u32(0xffffffffu);
  const std::string row = u16(2) + field(std::string("a\0b", 3)) + null;
  const std::string empty = u16(2) + field("") + field("z");

  CopyOutReader reader;
  std::optional<std::string_view> fields[2];
  // The fields are views into the message: it must outlive them.
  const std::string first = header + row;
  ASSERT_EQ(reader.read(first, fields), CopyOutReader::Step::row);
  EXPECT_EQ(fields[0], std::string_view("a\0b", 3));
  EXPECT_FALSE(fields[1]);
  ASSERT_EQ(reader.read(empty, fields), CopyOutReader::Step::row);
  EXPECT_EQ(fields[0], "");
  EXPECT_EQ(fields[1], "z");
  EXPECT_EQ(reader.read(u16(0xffff), fields), CopyOutReader::Step::trailer);
  // A header with an extension, alone in its message, then a row.
  reader.restart();
  const std::string extended = kCopySignature + u32(0) + u32(3) + "ext";
  EXPECT_EQ(reader.read(extended, fields), CopyOutReader::Step::nothing);
  EXPECT_EQ(reader.read(row, fields), CopyOutReader::Step::row);

  struct Case {
    const char* what;
    std::string message;
    bool afterHeader;
  };
  const Case malformed[] = {
      {"no header", row, false},
      {"another signature", "PGCOPY\n\xff\r\n\1" + u32(0) + u32(0) + row, false},
      {"a critical flag", kCopySignature + u32(0x10000) + u32(0) + row, false},
      {"an extension longer than the message", kCopySignature + u32(0) + u32(99), false},
      {"another field count", u16(3) + field("a") + null + null, true},
      {"a field cut short", u16(2) + u32(10) + "abc", true},
      {"a length cut short", u16(2) + field("a") + "\0\0", true},
      {"bytes after the row", row + "x", true},
      {"bytes after the trailer", u16(0xffff) + "x", true},
      {"an empty message", "", true},
  };
  for (const Case& c : malformed) {
    CopyOutReader fresh;
    if (c.afterHeader) {
      ASSERT_EQ(fresh.read(first, fields), CopyOutReader::Step::row) << c.what;
    }
    EXPECT_EQ(fresh.read(c.message, fields), CopyOutReader::Step::malformed) << c.what;
  }
}

}  // namespace
}  // namespace orvane::cloud::postgres

// Values in PostgreSQL's binary form (network byte order): the parameters
// of a statement, the columns of its result, and the rows of a binary COPY.
// Encoding and decoding need libpq loaded but no server.
#ifndef ORVANE_CLOUD_POSTGRES_BINARY_H_
#define ORVANE_CLOUD_POSTGRES_BINARY_H_

#include <libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/change_sequence.h"
#include "cloud/libpq_library.h"
#include "cloud/record_database.h"

namespace orvane::cloud::postgres {

// Type OIDs of the values exchanged in binary form.
inline constexpr Oid kBoolOid = 16;
inline constexpr Oid kByteaOid = 17;
inline constexpr Oid kInt8Oid = 20;
inline constexpr Oid kInt4Oid = 23;
inline constexpr Oid kTextOid = 25;
inline constexpr Oid kFloat8Oid = 701;
inline constexpr Oid kTextArrayOid = 1009;

// Bytes of COPY data made at a time (CopyRows::next()).
inline constexpr std::size_t kCopyChunk = 1 << 20;

// Appends the low `bytes` bytes of `value`, most significant first.
void appendUint(std::string& out, std::uint64_t value, int bytes);
// The unsigned number in the `count` bytes at `bytes`, most significant
// first.
std::uint64_t readUint(const char* bytes, int count);
// The bits of a double, and back, as float8 carries them.
std::uint64_t doubleBits(double value);
double bitsDouble(std::uint64_t bits);

// The parameters of one statement, each with its type and format. Values
// given as views are not copied: they must outlive the call that sends the
// statement (libpq copies them into its buffer then).
class Params {
 public:
  Params& text(std::string_view value) { return add(kTextOid, value, 1); }
  Params& bytes(const std::optional<std::string>& value) {
    return value ? add(kByteaOid, *value, 1) : null(kByteaOid);
  }
  Params& int8(std::int64_t value) {
    std::string bytes;
    appendUint(bytes, static_cast<std::uint64_t>(value), 8);
    return own(kInt8Oid, std::move(bytes), 1);
  }
  Params& float8(std::optional<double> value) {
    if (!value) return null(kFloat8Oid);
    std::string bytes;
    appendUint(bytes, doubleBits(*value), 8);
    return own(kFloat8Oid, std::move(bytes), 1);
  }
  Params& null(Oid type) {
    entries_.push_back(Entry{type, {}, {}, true, false, 1});
    return *this;
  }
  // A text[] in PostgreSQL's array literal form; no element may hold NUL.
  Params& textArray(const std::vector<std::string>& items);

  struct Arrays {
    std::vector<Oid> types;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
  };
  // The arrays libpq takes; they point into this object.
  Arrays arrays() const {
    Arrays arrays;
    for (const auto& entry : entries_) {
      arrays.types.push_back(entry.type);
      const std::string_view value = entry.owned ? std::string_view(entry.storage) : entry.view;
      arrays.values.push_back(entry.isNull ? nullptr : value.data());
      arrays.lengths.push_back(static_cast<int>(value.size()));
      arrays.formats.push_back(entry.format);
    }
    return arrays;
  }

 private:
  struct Entry {
    Oid type;
    std::string_view view;
    std::string storage;
    bool isNull;
    bool owned;
    int format;
  };
  Params& add(Oid type, std::string_view value, int format) {
    entries_.push_back(Entry{type, value, {}, false, false, format});
    return *this;
  }
  Params& own(Oid type, std::string value, int format) {
    entries_.push_back(Entry{type, {}, std::move(value), false, true, format});
    return *this;
  }

  std::vector<Entry> entries_;
};

// Binary-format columns of a result.
class Rows {
 public:
  explicit Rows(const PGresult* result) : result_(result) {}

  int count() const { return pq().PQntuples(result_); }
  bool isNull(int row, int column) const { return pq().PQgetisnull(result_, row, column) != 0; }
  std::int64_t int8(int row, int column) const {
    return static_cast<std::int64_t>(readUint(pq().PQgetvalue(result_, row, column), 8));
  }
  std::int32_t int4(int row, int column) const {
    return static_cast<std::int32_t>(readUint(pq().PQgetvalue(result_, row, column), 4));
  }
  bool boolean(int row, int column) const { return pq().PQgetvalue(result_, row, column)[0] != 0; }
  std::optional<double> float8(int row, int column) const {
    if (isNull(row, column)) return std::nullopt;
    return bitsDouble(readUint(pq().PQgetvalue(result_, row, column), 8));
  }
  std::string_view bytes(int row, int column) const {
    return {pq().PQgetvalue(result_, row, column),
            static_cast<std::size_t>(pq().PQgetlength(result_, row, column))};
  }
  void assignText(int row, int column, std::string& out) const { out.assign(bytes(row, column)); }
  // The bytes into `out`, keeping its memory, with kPayloadSlack zeroed bytes
  // after them.
  void assignPayload(int row, int column, std::optional<std::string>& out) const {
    if (isNull(row, column)) {
      out.reset();
      return;
    }
    cloud::assignPayload(out, bytes(row, column));
  }

  // Whether the result has exactly these column types, all in binary form,
  // and every non-null value of a fixed-size type has its size.
  bool shaped(std::initializer_list<Oid> types) const;

 private:
  const PGresult* result_;
};

// The binary COPY rows of `records[indices[i]]` with `sequences[i]`, fed to
// copyIn() a chunk at a time.
class CopyRows {
 public:
  CopyRows(const std::vector<Record>& records, const std::vector<std::size_t>& indices,
           const std::vector<std::int64_t>& zoneIds, const std::vector<ChangeSequence>& sequences)
      : records_(records), indices_(indices), zoneIds_(zoneIds), sequences_(sequences) {}

  // Appends the next chunk to `out`; false after the last one.
  bool next(std::string& out);

 private:
  static void appendInt8(std::string& out, std::int64_t value) {
    appendUint(out, 8, 4);
    appendUint(out, static_cast<std::uint64_t>(value), 8);
  }
  static void appendBytes(std::string& out, std::string_view bytes) {
    appendUint(out, bytes.size(), 4);
    out.append(bytes);
  }

  const std::vector<Record>& records_;
  const std::vector<std::size_t>& indices_;
  const std::vector<std::int64_t>& zoneIds_;
  const std::vector<ChangeSequence>& sequences_;
  std::size_t next_ = 0;
  bool headerSent_ = false;
};

// The rows of a binary COPY ... TO STDOUT, read one CopyData message at a
// time: the server sends each row in a message of its own, the header in
// front of the first and the trailer alone in the last.
class CopyOutReader {
 public:
  enum class Step {
    row,        // a row was read into the fields
    nothing,    // the message held the header alone
    trailer,    // the end of the rows
    malformed,  // not a row of as many fields, or not whole
  };

  // Reads the row in `message` into `fields`, one view into `message` for
  // each field (nothing for NULL). A row must have as many fields as
  // `fields`.
  Step read(std::string_view message, std::span<std::optional<std::string_view>> fields);

  // The next message starts a new COPY, with its header.
  void restart() { headerRead_ = false; }

 private:
  bool headerRead_ = false;
};

}  // namespace orvane::cloud::postgres

#endif  // ORVANE_CLOUD_POSTGRES_BINARY_H_

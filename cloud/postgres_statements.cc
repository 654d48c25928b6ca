#include "cloud/postgres_statements.h"

#include <string>

namespace orvane::cloud::postgres {
namespace {

// The tables of format 1, in the role's schema. The version row is written
// last; the schema stays the role's own, with no grant to anyone.
//
// A search reads every payload, so payloads are stored for reading: inline
// and uncompressed up to a whole page (toast_tuple_target), so that the
// server never decompresses the ordinary ones, and only larger ones
// compressed, with lz4 where the server has it (its decompression is several
// times faster than the default's).
constexpr char kSchemaScript[] = R"sql(
DO $$ BEGIN
  -- A schema made for the role beforehand needs no CREATE on the database.
  IF NOT EXISTS (SELECT FROM pg_namespace WHERE nspname = current_user) THEN
    EXECUTE format('CREATE SCHEMA %I', current_user);
  END IF;
END $$;
CREATE TABLE IF NOT EXISTS {s}.orvane_format (
  singleton boolean PRIMARY KEY DEFAULT true CHECK (singleton),
  version integer NOT NULL
);
CREATE TABLE IF NOT EXISTS {s}.orvane_zones (
  zone_id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  zone_name text NOT NULL,
  owner_name text NOT NULL,
  last_change bigint NOT NULL DEFAULT 0,
  UNIQUE (zone_name, owner_name)
);
CREATE TABLE IF NOT EXISTS {s}.orvane_records (
  zone_id bigint NOT NULL REFERENCES {s}.orvane_zones,
  record_name text NOT NULL,
  change_seq bigint NOT NULL,
  record_type text NOT NULL,
  payload bytea,
  updated_at double precision,
  PRIMARY KEY (zone_id, record_name),
  UNIQUE (zone_id, change_seq)
) WITH (toast_tuple_target = 8160);
DO $$ BEGIN
  IF 'lz4' = ANY ((SELECT enumvals FROM pg_settings WHERE name = 'default_toast_compression')::text[]) THEN
    EXECUTE format('ALTER TABLE %I.orvane_records ALTER COLUMN payload SET COMPRESSION lz4', current_user);
  END IF;
END $$;
INSERT INTO {s}.orvane_format (version) VALUES (1) ON CONFLICT DO NOTHING;
)sql";

// The library of the zone ($1, $2) as one row: the format version, and the
// zone's id and last change sequence, both null when the zone does not
// exist.
#define ORVANE_ZONE_META                                                 \
  "(SELECT f.version, z.zone_id, z.last_change FROM {s}.orvane_format f" \
  " LEFT JOIN {s}.orvane_zones z ON z.zone_name = $1 AND z.owner_name = $2) m"

// In the order of Sql.
constexpr std::array<const char*, kSqlCount> kSqlText = {
    // Nothing is set on the connection itself: a transaction pooler hands
    // it to another client after each transaction. Settings are made per
    // transaction (localSettings()).
    "SELECT current_user::text",
    "SELECT setting::bigint FROM pg_settings WHERE name = 'statement_timeout'",
    // Who owns the role's schema and the library's tables in it.
    "SELECT '', pg_catalog.pg_get_userbyid(n.nspowner)::text FROM pg_catalog.pg_namespace n"
    " WHERE n.nspname = current_user"
    " UNION ALL SELECT c.relname::text, pg_catalog.pg_get_userbyid(c.relowner)::text"
    " FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE n.nspname = current_user"
    " AND c.relname IN ('orvane_format', 'orvane_zones', 'orvane_records')",
    "SELECT version FROM {s}.orvane_format",
    "SELECT to_regclass($1) IS NOT NULL",
    // Serialises the creation of a role's tables: "ORVN", and the role.
    "SELECT pg_advisory_xact_lock(1330795854, hashtext(current_user::text))",
    "SELECT * FROM " ORVANE_ZONE_META,
    "SELECT m.version, m.zone_id, r.change_seq, r.record_type, r.payload, r.updated_at "
    "FROM " ORVANE_ZONE_META
    " LEFT JOIN {s}.orvane_records r ON r.zone_id = m.zone_id AND r.record_name = $3",
    "SELECT zone_id, last_change FROM {s}.orvane_zones"
    " WHERE zone_name = $1 AND owner_name = $2 FOR UPDATE",
    "INSERT INTO {s}.orvane_zones (zone_name, owner_name) VALUES ($1, $2) ON CONFLICT DO NOTHING",
    "SELECT change_seq FROM {s}.orvane_records WHERE zone_id = $1 AND record_name = $2",
    "INSERT INTO {s}.orvane_records"
    " (zone_id, record_name, change_seq, record_type, payload, updated_at)"
    " VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (zone_id, record_name) DO UPDATE SET"
    " change_seq = EXCLUDED.change_seq, record_type = EXCLUDED.record_type,"
    " payload = EXCLUDED.payload, updated_at = EXCLUDED.updated_at",
    "UPDATE {s}.orvane_zones SET last_change = $2 WHERE zone_id = $1",
    "DELETE FROM {s}.orvane_records WHERE zone_id = $1 AND record_name = ANY ($2)",
    "DELETE FROM {s}.orvane_records WHERE zone_id = $1 AND record_name = ANY ($2)"
    " RETURNING record_name",
    "COPY {s}.orvane_records (zone_id, record_name, change_seq, record_type, payload, updated_at)"
    " FROM STDIN (FORMAT binary)",
    "ANALYZE {s}.orvane_records",
    "COMMIT",
};

#undef ORVANE_ZONE_META

}  // namespace

std::string replaceSchema(std::string_view text, std::string_view schema) {
  std::string out;
  out.reserve(text.size() + 8 * schema.size());
  for (std::size_t at = 0;;) {
    std::size_t found = text.find("{s}", at);
    out.append(text.substr(at, found == std::string_view::npos ? found : found - at));
    if (found == std::string_view::npos) return out;
    out += schema;
    at = found + 3;
  }
}

Statements::Statements(std::string_view schema)
    : schemaScript_(replaceSchema(kSchemaScript, schema)),
      recordsTable_(replaceSchema("{s}.orvane_records", schema)) {
  for (std::size_t i = 0; i < kSqlCount; ++i) text_[i] = replaceSchema(kSqlText[i], schema);
}

std::string Statements::zoneCopy(std::int64_t zone, std::int64_t after, std::int64_t rows,
                                 bool payload, bool updatedAt) const {
  return "COPY (SELECT change_seq, record_name, record_type, " +
         std::string(payload ? "payload" : "NULL::bytea") + ", " +
         (updatedAt ? "updated_at" : "NULL::double precision") + " FROM " + recordsTable_ +
         " WHERE zone_id = " + std::to_string(zone) + " AND change_seq > " + std::to_string(after) +
         " ORDER BY change_seq LIMIT " + std::to_string(rows) + ") TO STDOUT (FORMAT binary)";
}

}  // namespace orvane::cloud::postgres

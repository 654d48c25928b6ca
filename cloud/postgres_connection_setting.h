// The parts of a library setting (a PostgreSQL URI or key=value connection
// string) that messages may name, read with libpq's own parser.
#ifndef ORVANE_CLOUD_POSTGRES_CONNECTION_SETTING_H_
#define ORVANE_CLOUD_POSTGRES_CONNECTION_SETTING_H_

#include <optional>
#include <string>

#include "cloud/cloud_error.h"

namespace orvane::cloud::postgres {

// What libpq read from a library setting: the parts that messages may name
// (never the password), or why the setting cannot be used.
struct ConnectionSetting {
  std::string host;
  std::string port;
  std::string database;
  std::string user;
  std::string hostaddr;
  // connect_timeout, when the setting gives it: how long one host may take.
  std::optional<std::string> connectTimeout;
  // Set when the setting is unusable; then the parts above are empty.
  std::optional<CloudError> refusal;
};

// Reads `setting` with libpq's own parser. A setting that parses into
// something no one would mean (a port that is no number, an "@" in a host
// name or after the start of a URI's database name) is a password with
// delimiters that was not percent-encoded, and is refused. No message
// repeats any of the setting: libpq's own messages quote the part they could
// not read, which may be the password.
ConnectionSetting readConnectionSetting(const std::string& setting);

// `setting` as libpq reads it: a URI's scheme, accepted here in any letter
// case ("POSTGRES://"), in lower case, which is the only case libpq's parser
// knows. Anything else is returned as it is.
std::string inLibpqForm(std::string setting);

}  // namespace orvane::cloud::postgres

#endif  // ORVANE_CLOUD_POSTGRES_CONNECTION_SETTING_H_

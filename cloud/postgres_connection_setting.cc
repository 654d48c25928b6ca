/*
 * Reads a library setting with libpq's parser, copies out the parts that messages may name, and
 * refuses text that parsed into nonsense. The copies are made before libpq's list is freed; the
 * checks then run on them and, for a URI, on the raw text too, and the first that matches empties
 * the result again. The case of the scheme is lowered in a separate step, which a setting must
 * pass before it is parsed.
 */
#include "cloud/postgres_connection_setting.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string_view>

#include "cloud/libpq_library.h"
#include "cloud/postgres_errors.h"
#include "cloud/postgres_record_database.h"

namespace orvane::cloud::postgres {

ConnectionSetting readConnectionSetting(const std::string& setting) {
  const bool uri = isPostgresUri(setting);
  ConnectionSetting read;
  char* parseError = nullptr;
  PQconninfoOption* parsed = pq().PQconninfoParse(setting.c_str(), &parseError);
  if (parsed == nullptr) {
    const std::string said = parseError != nullptr ? parseError : "";
    pq().PQfreemem(parseError);
    const bool unknownOption = said.find("invalid connection option") != std::string::npos ||
                               said.find("invalid URI query parameter") != std::string::npos;
    read.refusal =
        postgresAddressError(unknownOption ? "it names a connection option that libpq does not know"
                                           : "libpq cannot read it",
                             uri);
    return read;
  }
  for (PQconninfoOption* option = parsed; option->keyword != nullptr; ++option) {
    // PQconninfoParse() fills in no defaults, so a null value means that the setting does not give
    // this option.
    if (option->val == nullptr) continue;
    std::string_view keyword = option->keyword;
    if (keyword == "host") read.host = option->val;
    if (keyword == "port") read.port = option->val;
    if (keyword == "dbname") read.database = option->val;
    if (keyword == "user") read.user = option->val;
    if (keyword == "connect_timeout") read.connectTimeout = option->val;
    if (keyword == "hostaddr") read.hostaddr = option->val;
  }
  pq().PQconninfoFree(parsed);
  auto refuse = [&](std::string_view why) {
    read = ConnectionSetting{};
    read.refusal = postgresAddressError(why, uri);
    return read;
  };
  if (read.host.find('@') != std::string::npos) return refuse("a host name holds an \"@\"");
  // Several hosts may each have a port: "5432,5433" is checked as two parts, from 0 to 4 and from
  // 5 to 9. An empty part passes.
  for (std::size_t at = 0; at <= read.port.size();) {
    std::size_t end = std::min(read.port.find(',', at), read.port.size());
    std::string_view port(read.port.data() + at, end - at);
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return refuse("a port is not a number");
    }
    at = end + 1;
  }
  if (uri) {
    std::string_view rest = std::string_view(setting).substr(setting.find("://") + 3);
    rest = rest.substr(0, rest.find('?'));
    std::size_t path = rest.find('/');
    if (path != std::string_view::npos && rest.find('@', path) != std::string_view::npos) {
      return refuse("an \"@\" follows the \"/\" that begins the database name");
    }
  }
  return read;
}

std::string inLibpqForm(std::string setting) {
  if (!isPostgresUri(setting)) return setting;
  const std::size_t schemeEnd = setting.find("://");
  std::transform(setting.begin(), setting.begin() + static_cast<std::ptrdiff_t>(schemeEnd),
                 setting.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return setting;
}

}  // namespace orvane::cloud::postgres

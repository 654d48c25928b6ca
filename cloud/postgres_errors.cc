/*
 * Turns failures of a PostgreSQL connection or statement into cloud errors with a full text, and
 * libpq's messages into single lines. postgresError() chooses by the kind of failure first; what
 * the server itself reported goes on to the SQLSTATE table and is worded by the code found there.
 * parseConnectionMessage() works at the other end, drawing the SQLSTATE and the plain words out of
 * a raw message. Details pass through sentenceEnd(), so that fixed advice can follow them as a new
 * sentence. The functions share no state.
 */
#include "cloud/postgres_errors.h"

#include <algorithm>
#include <string>
#include <vector>

namespace orvane::cloud {
namespace {

bool isSqlStateChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// `text` as the end of a sentence: trimmed, with a full stop unless it ends
// in one already (or in a question mark, as some client messages do).
std::string sentenceEnd(std::string_view text) {
  // Blanks, line ends and stops may come mixed, so one loop removes them all: "refused.\n" becomes
  // "refused.", and an empty detail becomes a lone full stop.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '.')) {
    text.remove_suffix(1);
  }
  std::string end(text);
  if (end.empty() || end.back() != '?') end += '.';
  return end;
}

// substr() stops at the end of the text, so a text shorter than the prefix compares unequal
// instead of being read past its end.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Words a server error by its cloud code. The SQLSTATE is looked at again where one code covers
// cases that need different words, such as 57014 (a timeout) among the unavailable ones.
CloudError serverError(ErrorCode code, std::string_view sqlstate, std::string_view detail,
                       std::string_view location) {
  const std::string where(location);
  const std::string said = sentenceEnd(detail);
  switch (code) {
    case ErrorCode::notAuthenticated:
      return {code, "The PostgreSQL server refused the login to the Orvane library, " + where +
                        ": " + said +
                        " Check the user name and password (PGPASSWORD, ~/.pgpass or the "
                        "address) and the server's rules for this connection."};
    case ErrorCode::badContainer:
      return {code, "Cannot open the Orvane library, " + where + ": " + said};
    case ErrorCode::permissionFailure:
      if (sqlstate == "25006") {
        return {code, "The Orvane library, " + where + ", is read-only for this role: " + said +
                          " The server, the database or the role allows only reading "
                          "(default_transaction_read_only, a standby server); nothing was "
                          "written."};
      }
      return {code, "The Orvane library, " + where + ", refused this role: " + said};
    case ErrorCode::zoneBusy:
      return {code, "The Orvane library, " + where +
                        ", is locked by another program; try again in a moment."};
    case ErrorCode::serviceUnavailable:
      if (sqlstate == "57014") {
        return {code, "The Orvane library, " + where + ", did not answer in time: " + said +
                          " Try again in a moment."};
      }
      return {code, "The PostgreSQL server of the Orvane library, " + where +
                        ", is not available: " + said + " Try again in a moment."};
    case ErrorCode::requestRateLimited:
      return {code, "The PostgreSQL server of the Orvane library, " + where +
                        ", takes no more connections: " + said + " Try again in a moment."};
    case ErrorCode::quotaExceeded:
      return {code, "The Orvane library, " + where + ", cannot be written: " + said};
    // The detail alone is passed on here, without the location: the fault lies in a value that was
    // sent.
    case ErrorCode::invalidArguments:
      return invalidArgumentsError(detail);
    case ErrorCode::badDatabase:
      return postgresDamagedError(location, detail);
    case ErrorCode::networkFailure:
      return {code, "The connection to the Orvane library, " + where + ", failed: " + said};
    default:
      return {ErrorCode::internalError,
              "The Orvane library, " + where + ", reported an error: " + said};
  }
}

}  // namespace

ErrorCode errorCodeForSqlState(std::string_view sqlstate) {
  // Also catches the empty string of a failure that carried no SQLSTATE. A text of another length
  // could otherwise match a two-character class below.
  if (sqlstate.size() != 5) return ErrorCode::internalError;
  struct Entry {
    std::string_view code;  // a full SQLSTATE, or its two-character class
    ErrorCode error;
  };
  // Full codes first: they refine their class.
  static constexpr Entry kTable[] = {
      {"3D000", ErrorCode::badContainer},        // the database does not exist
      {"42501", ErrorCode::permissionFailure},   // a privilege is missing
      {"25006", ErrorCode::permissionFailure},   // a read-only server or transaction
      {"53100", ErrorCode::quotaExceeded},       // disk full
      {"53300", ErrorCode::requestRateLimited},  // too many connections
      {"55P03", ErrorCode::zoneBusy},            // lock timeout
      {"40001", ErrorCode::zoneBusy},            // serialization failure
      {"40P01", ErrorCode::zoneBusy},            // deadlock
      {"57014", ErrorCode::serviceUnavailable},  // statement timeout, cancel
      {"57P01", ErrorCode::serviceUnavailable},  // shutdown
      {"57P02", ErrorCode::serviceUnavailable},  // crash of another backend
      {"57P03", ErrorCode::serviceUnavailable},  // starting up or shutting down
      {"53200", ErrorCode::serviceUnavailable},  // out of memory
      {"08", ErrorCode::networkFailure},         // connection exception
      {"28", ErrorCode::notAuthenticated},       // invalid authorization
      {"22", ErrorCode::invalidArguments},       // data exception: a value it cannot hold
      {"54", ErrorCode::invalidArguments},       // a value beyond a limit
      {"42", ErrorCode::badDatabase},            // tables not as this program made them
      {"23", ErrorCode::badDatabase},            // a constraint the writes always keep
      {"XX", ErrorCode::badDatabase},            // corrupt data or index
  };
  // The first match wins, so the order of the table matters: 42501 stops at its own row as
  // permissionFailure, while 42P01 passes that row and stops at class 42 as badDatabase. A code
  // such as 57P05 matches nothing, since class 57 has no row of its own, and ends as
  // internalError.
  for (const auto& entry : kTable) {
    if (startsWith(sqlstate, entry.code)) return entry.error;
  }
  return ErrorCode::internalError;
}

CloudError postgresError(const PostgresFailure& failure, std::string_view location) {
  const std::string where(location);
  using Kind = PostgresFailure::Kind;
  switch (failure.kind) {
    case Kind::unreachable:
      return {ErrorCode::networkUnavailable,
              "Cannot reach the Orvane library, " + where + ": " + sentenceEnd(failure.detail)};
    case Kind::insecure:
      return {ErrorCode::networkFailure, "Cannot open a secure connection to the Orvane library, " +
                                             where + ": " + sentenceEnd(failure.detail)};
    case Kind::needsPassword:
      return {ErrorCode::notAuthenticated,
              "The Orvane library, " + where +
                  ", needs a password and none was given: put it in ~/.pgpass, in "
                  "PGPASSWORD or in the address."};
    case Kind::connectionLost:
      // A server that shuts down sends a SQLSTATE before it closes the connection: 57P01 maps to
      // serviceUnavailable and is worded that way. An empty code, or one that maps elsewhere, is
      // reported as a plain loss.
      if (errorCodeForSqlState(failure.sqlstate) == ErrorCode::serviceUnavailable) {
        return serverError(ErrorCode::serviceUnavailable, failure.sqlstate, failure.detail,
                           location);
      }
      return {ErrorCode::networkFailure, "The connection to the Orvane library, " + where +
                                             ", was lost: " + sentenceEnd(failure.detail) +
                                             " Nothing was changed; try again."};
    // Must stay apart from connectionLost, whose text promises that nothing was changed; once a
    // commit was sent, that cannot be known.
    case Kind::commitInDoubt:
      return {ErrorCode::networkFailure,
              "The connection to the Orvane library, " + where +
                  ", was lost while a change was being committed: " + sentenceEnd(failure.detail) +
                  " The change may or may not have been saved; read the library again before "
                  "repeating it."};
    case Kind::serverError:
      break;
  }
  // Reached by Kind::serverError alone, as the other kinds have returned.
  return serverError(errorCodeForSqlState(failure.sqlstate), failure.sqlstate, failure.detail,
                     location);
}

std::string postgresLocation(std::string_view host, std::string_view port,
                             std::string_view database) {
  std::string server;
  // The host "/var/run/postgresql" with port 5432 gives "/var/run/postgresql/.s.PGSQL.5432". The
  // slash is added unless the host ends in one, and back() is valid because an empty host fails
  // the prefix tests.
  if (startsWith(host, "/") || startsWith(host, "@")) {
    server = std::string(host);
    if (server.back() != '/') server += '/';
    server += ".s.PGSQL." + std::string(port);
  } else if (host.find(':') != std::string_view::npos) {
    // An IPv6 address needs brackets to keep its colons apart from the one before the port: "::1"
    // becomes "[::1]:5432".
    server = "[" + std::string(host) + "]:" + std::string(port);
  } else {
    server = std::string(host) + ":" + std::string(port);
  }
  return "database \"" + std::string(database) + "\" on the PostgreSQL server at " + server;
}

CloudError postgresNewerFormatError(std::string_view location, std::int64_t version,
                                    int readableVersion) {
  return newerFormatError("The Orvane library, " + std::string(location) + ",", version,
                          readableVersion);
}

CloudError postgresDamagedError(std::string_view location, std::string_view detail) {
  return {ErrorCode::badDatabase,
          "The Orvane library, " + std::string(location) +
              ", is damaged or not a library of this program: " + sentenceEnd(detail)};
}

CloudError postgresOptionsError(std::string_view location, std::string_view detail) {
  return {ErrorCode::badContainer,
          "The PostgreSQL server of the Orvane library, " + std::string(location) +
              ", refused a setting that the library address asks for: " + sentenceEnd(detail) +
              " Check the options (options=-c...) in ORVANE_LIBRARY."};
}

CloudError postgresAddressError(std::string_view detail, bool uri) {
  // The two forms need different advice: a URI takes percent-encoding, a key=value string takes
  // quotes and backslashes.
  if (uri) {
    return {ErrorCode::badContainer,
            "The Orvane library address is not a usable PostgreSQL connection URI: " +
                sentenceEnd(detail) +
                " A user name or password that holds any of : / ? # [ ] @ % or a blank must be "
                "percent-encoded in the URI (/ as %2F, @ as %40, % as %25), or the password kept "
                "in ~/.pgpass or PGPASSWORD instead."};
  }
  return {ErrorCode::badContainer,
          "The Orvane library address is not a usable PostgreSQL connection string: " +
              sentenceEnd(detail) +
              " A value that holds a blank or a quote must be written in single quotes, with "
              "\\' for a quote and \\\\ for a backslash inside them."};
}

// Splits the message into lines, finds the line where the last attempt begins, then cleans and
// joins the lines from there on. An empty message gives an empty SQLSTATE and an empty detail.
ConnectionMessage parseConnectionMessage(std::string_view message) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < message.size();) {
    std::size_t end = message.find('\n', at);
    if (end == std::string_view::npos) end = message.size();
    lines.push_back(message.substr(at, end - at));
    at = end + 1;
  }
  std::size_t first = 0;
  // There is no break: each later match replaces the earlier one, which leaves the last attempt.
  // Without such a line `first` stays 0 and the whole message is used.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with("connection to server ")) first = i;
  }
  ConnectionMessage parsed;
  for (std::size_t i = first; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
    if (line.empty() || line.starts_with("LOCATION:")) continue;
    if (i == first) {
      if (line.starts_with("connection to server ")) {
        if (std::size_t failed = line.find(" failed: "); failed != std::string_view::npos) {
          // 9 is the length of " failed: "; the reason for the failure follows it.
          line.remove_prefix(failed + 9);
        }
      }
      // "FATAL:  28P01: password authentication failed ..." (npos is never below 20)
      if (std::size_t gap = line.find(":  ");
          gap < 20 && line.size() > gap + 8 && line[gap + 8] == ':') {
        // In "FATAL:  28P01: password ..." the gap is at 5, the code takes 8 to 12 and its colon
        // stands at 13, which is gap + 8. The size is tested before that index is read.
        std::string_view code = line.substr(gap + 3, 5);
        // Five characters before a colon can also be ordinary words; without this test they would
        // be cut from the message.
        if (std::all_of(code.begin(), code.end(), isSqlStateChar)) {
          parsed.sqlstate = std::string(code);
          line.remove_prefix(gap + 9);
          while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        }
      }
    }
    if (!parsed.detail.empty()) {
      // A line that starts a new sentence ends the one before.
      const bool newSentence = line.front() >= 'A' && line.front() <= 'Z';
      // "Connection refused" followed by "Is the server running on that host?" joins as
      // "Connection refused. Is the server running on that host?". A line that begins in lower
      // case is taken to go on with the sentence before.
      if (newSentence &&
          std::string_view(".?!:").find(parsed.detail.back()) == std::string_view::npos) {
        parsed.detail += '.';
      }
      parsed.detail += ' ';
    }
    parsed.detail += line;
  }
  return parsed;
}

std::string oneLine(std::string_view text) { return parseConnectionMessage(text).detail; }

std::string noAnswerWithin(std::chrono::milliseconds wait) {
  // Tenths are cut, not rounded: 2570 ms gives "2.5 seconds". The singular is used for "1" alone,
  // so 1000 ms gives "1 second" and 1500 ms "1.5 seconds".
  std::string seconds = std::to_string(wait.count() / 1000);
  if (wait.count() % 1000 != 0) seconds += "." + std::to_string(wait.count() % 1000 / 100);
  return "no answer within " + seconds + (seconds == "1" ? " second" : " seconds");
}

}  // namespace orvane::cloud

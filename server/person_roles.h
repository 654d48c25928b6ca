// Whose PostgreSQL role serves whom: the roles file of a server shared by
// several people, one line "SUBJECT ROLE" a person. Blank lines and lines
// starting with '#' are skipped.
//
// Each request of a person runs as their role (SET LOCAL ROLE in its
// transaction), so the database's own grants decide what it can read; a
// person the file does not name is turned away.
#ifndef ORVANE_SERVER_PERSON_ROLES_H_
#define ORVANE_SERVER_PERSON_ROLES_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orvane::server {

class PersonRoles {
 public:
  // The roles of the text of a roles file; the error names the line.
  static Result<PersonRoles, std::string> parse(std::string_view text);
  // Reads and parses the file at `path`.
  static Result<PersonRoles, std::string> read(const std::string& path);

  // The role of `subject`, or nothing.
  std::optional<std::string> roleOf(std::string_view subject) const;
  std::size_t size() const { return roles_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> roles_;
};

}  // namespace orvane::server

#endif  // ORVANE_SERVER_PERSON_ROLES_H_

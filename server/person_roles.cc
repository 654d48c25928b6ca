/*
 * Reads a text table that gives each subject one PostgreSQL role, and looks roles up in it. read
 * loads the file and hands its text to parse, which cuts it into lines and each line into words
 * with nextWord. The first bad line fails the whole table, so no partly filled one is returned.
 */
#include "server/person_roles.h"

#include <fstream>
#include <sstream>

namespace orvane::server {
namespace {

// With '\r' as a blank, lines ending in CRLF read the same as those ending in LF.
constexpr std::string_view kBlanks = " \t\r";

// Cuts the word off the front of `line`, so repeated calls walk along it: " alice x" gives "alice"
// and leaves " x". An empty result means that nothing but blanks was left.
std::string_view nextWord(std::string_view& line) {
  const std::size_t start = line.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const std::size_t end = std::min(line.find_first_of(kBlanks), line.size());
  std::string_view word = line.substr(0, end);
  line.remove_prefix(end);
  return word;
}

}  // namespace

Result<PersonRoles, std::string> PersonRoles::parse(std::string_view text) {
  PersonRoles roles;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // Skips the line feed too, capped for a last line without one: for "a b", end is 3 and min(4,
    // 3) removes just 3.
    text.remove_prefix(std::min(end + 1, text.size()));
    auto bad = [&](const std::string& why) {
      return fail("line " + std::to_string(number) + ": " + why);
    };
    std::string_view subject = nextWord(line);
    // '#' starts a comment only at the first word; after a role it counts as a third word and
    // fails the line. Skipped lines still count in `number`.
    if (subject.empty() || subject.starts_with('#')) continue;
    std::string_view role = nextWord(line);
    if (role.empty()) return bad("give SUBJECT ROLE, as \"alice alice_memories\"");
    if (!nextWord(line).empty()) return bad("more than SUBJECT ROLE");
    // Counted in bytes: 63 pass, 64 do not.
    if (role.find('\0') != std::string_view::npos || role.size() > 63) {
      return bad("not a PostgreSQL role name");
    }
    // emplace keeps the first entry, and a repeated subject is an error even with the same role.
    if (!roles.roles_.emplace(subject, role).second) {
      return bad("the subject \"" + std::string(subject) + "\" has a role already");
    }
  }
  return roles;
}

Result<PersonRoles, std::string> PersonRoles::read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return fail("cannot read the roles file " + path);
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return fail("cannot read the roles file " + path);
  auto roles = parse(text.str());
  if (!roles.ok()) return fail("the roles file " + path + ", " + roles.error());
  return roles;
}

std::optional<std::string> PersonRoles::roleOf(std::string_view subject) const {
  auto found = roles_.find(subject);
  if (found == roles_.end()) return std::nullopt;
  return found->second;
}

}  // namespace orvane::server

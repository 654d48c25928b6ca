// Access keys of the network server, and the file that keeps them.
//
// A key is 32 random bytes from the operating system, shown once as
// "ovk_" and 64 hexadecimal digits. The keys file keeps only each key's
// SHA-256 digest, with the name given to the key and when it was added, one
// key a line:
//
//   NAME <tab> sha256:HEX <tab> 2026-01-31T12:00:00Z
//
// Lines that start with "#" and blank lines are skipped. Like ssh with a
// private key, the file is refused when anyone but its owner may read or
// write it, or when it belongs to another user. A key is checked against
// every digest in constant time.
#ifndef ORVANE_SERVER_ACCESS_KEYS_H_
#define ORVANE_SERVER_ACCESS_KEYS_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace orvane::server {

using KeyDigest = std::array<unsigned char, 32>;

struct AccessKey {
  std::string name;
  KeyDigest digest;
  std::string added;  // UTC, as 2026-01-31T12:00:00Z
};

// An error's sentence, for the person at the terminal or the server's log.
template <class T>
using KeysResult = Result<T, std::string>;

// The default keys file: $XDG_CONFIG_HOME/orvane/keys when XDG_CONFIG_HOME is
// an absolute path, else $HOME/.config/orvane/keys. Fails, saying what to
// set, when neither is usable. Values: nothing for an unset variable.
KeysResult<std::string> keysPath(std::optional<std::string_view> xdgConfigHome,
                                 std::optional<std::string_view> home);
KeysResult<std::string> keysPathFromEnvironment();

// A key name: 1 to 64 letters, digits, ".", "_" and "-".
bool isValidKeyName(std::string_view name);

// The keys in `path`. A missing file is no key at all when `missingIsEmpty`,
// else an error that says how to add one. Fails for a file others may read
// or write, one owned by another user, one that is not a regular file, and a
// line that is not a key (naming the line).
KeysResult<std::vector<AccessKey>> readKeys(const std::string& path, bool missingIsEmpty);

// Makes a new key named `name`, stores its digest in `path` (creating the
// file, mode 0600, and its folder, mode 0700, when missing) and returns the
// key, the only time it is seen. Fails for an invalid or taken name and for
// a keys file that readKeys() refuses; the file then stays as it was.
KeysResult<std::string> addKey(const std::string& path, std::string_view name);

// Removes the key named `name` from `path`. Fails when there is no such key.
KeysResult<Done> removeKey(const std::string& path, std::string_view name);

// The SHA-256 digest of `key`.
KeyDigest keyDigest(std::string_view key);

// The name of the key among `keys` whose digest is that of `key`, or
// nothing. Compares with every digest, each in constant time.
std::optional<std::string> matchKey(const std::vector<AccessKey>& keys, std::string_view key);

}  // namespace orvane::server

#endif  // ORVANE_SERVER_ACCESS_KEYS_H_

/*
 * Keeps named access keys in a tab-separated text file that holds only their SHA-256 digests, and
 * finds the name belonging to a key that is presented. A change runs through one sequence: lock
 * the folder, read and check the file, edit the list in memory, write a new file and rename it
 * over the old one. Reading takes no lock, since the rename lets a reader see either the old list
 * or the new one. Matching works on a list already read: it hashes the presented key and compares
 * digests.
 */
#include "server/access_keys.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>

namespace orvane::server {
namespace {

// Part of the key itself: the digest covers it, so a key presented without it does not match.
constexpr char kKeyPrefix[] = "ovk_";
constexpr char kDigestPrefix[] = "sha256:";
// 32 bytes become 64 hex digits, so a whole key is 68 characters long.
constexpr std::size_t kKeyBytes = 32;
constexpr char kHeader[] =
    "# orvane-mcp access keys: name, SHA-256 digest of the key, when it was added (UTC).\n"
    "# Managed by 'orvane-library key add|list|remove'.\n";

// Takes the error number as an argument, so that a caller can save errno before cleanup calls
// overwrite it.
std::string systemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  // Takes ownership of `fd`. A negative value from a failed open is accepted and not closed; the
  // caller tests get().
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same number twice, and by then that number could belong to another open
  // file.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xf];
  }
  return text;
}

// Accepts exactly two lower-case digits per digest byte, the form hex() writes; upper case is
// refused. For example, "1f" gives 1 * 16 + 15 = 31.
std::optional<KeyDigest> digestFromHex(std::string_view text) {
  KeyDigest digest;
  if (text.size() != digest.size() * 2) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < digest.size(); ++i) {
    int high = nibble(text[2 * i]);
    int low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return digest;
}

std::string utcNow() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  // The result has 20 characters, which fit the buffer with their terminating null.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Why the open file `fd` at `path` may not hold keys, or nothing.
std::optional<std::string> unsafeFile(int fd, const std::string& path) {
  // Looks at the open descriptor, not the path, so the file checked is the one that is then read,
  // even if the path is replaced meanwhile.
  struct stat status;
  if (::fstat(fd, &status) != 0) return systemError(path, errno);
  if (!S_ISREG(status.st_mode)) return path + " is not a regular file";
  if (status.st_uid != ::geteuid()) {
    return path + " belongs to another user: keys files must be the server user's own";
  }
  // Any permission bit for group or others refuses the file: 0640 & 077 is 040, while 0600 & 077
  // is 0.
  if ((status.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return "permissions " + std::string(mode) + " for " + path +
           " are too open: other users may read or change the keys. Run: chmod 600 " + path;
  }
  return std::nullopt;
}

// One bad line fails the whole file. Skipping it instead would make the next change delete it,
// because changeKeys() writes back only what was parsed.
KeysResult<std::vector<AccessKey>> parseKeys(const std::string& text, const std::string& path) {
  std::vector<AccessKey> keys;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    // Counts skipped lines too, so the number in an error message is the line's place in the file.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    auto bad = [&] {
      return fail(path + ", line " + std::to_string(number) +
                  ": not a key line (NAME, a tab, sha256:DIGEST, a tab, the time added)");
    };
    std::size_t firstTab = line.find('\t');
    // A missing first tab is passed on as npos, so the single test below covers both tabs.
    std::size_t secondTab =
        firstTab == std::string::npos ? firstTab : line.find('\t', firstTab + 1);
    if (secondTab == std::string::npos) return bad();
    AccessKey key;
    key.name = line.substr(0, firstTab);
    // With the name "ci", firstTab is 2 and secondTab 74, which gives 74 - 2 - 1 = 71 characters:
    // the 7 of the prefix and 64 digits.
    std::string_view digest = std::string_view(line).substr(firstTab + 1, secondTab - firstTab - 1);
    key.added = line.substr(secondTab + 1);
    if (!isValidKeyName(key.name) || !digest.starts_with(kDigestPrefix)) return bad();
    auto bytes = digestFromHex(digest.substr(std::strlen(kDigestPrefix)));
    if (!bytes) return bad();
    key.digest = *bytes;
    keys.push_back(std::move(key));
  }
  return keys;
}

// The inverse of parseKeys() for the keys alone: comments and blank lines added by hand are lost
// at the next change.
std::string formatKeys(const std::vector<AccessKey>& keys) {
  std::string text = kHeader;
  for (const AccessKey& key : keys) {
    text += key.name + "\t" + kDigestPrefix + hex(key.digest.data(), key.digest.size()) + "\t" +
            key.added + "\n";
  }
  return text;
}

// Replaces `path` by a file holding `text`, mode 0600, in one step.
KeysResult<Done> replaceFile(const std::string& path, const std::string& text) {
  // Lies in the same folder as the target, because a rename is atomic only within one file system.
  const std::string temporary = path + ".new";
  ::unlink(temporary.c_str());
  // The mode is set at creation, so the file is at no moment open to other users, and unsafeFile()
  // accepts it later.
  Descriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) return fail(systemError(temporary, errno));
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(out.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::unlink(temporary.c_str());
      return fail(systemError(temporary, error));
    }
    written += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an incomplete file. If either call fails, the old file stays in place.
  if (::fsync(out.get()) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return fail(systemError(path, error));
  }
  return Done{};
}

// Holds an exclusive lock on the keys file's folder, so that two commands
// changing the file at once do not lose one change.
class FolderLock {
 public:
  // Locks the folder because replaceFile() puts a new file at the path each time: a lock on the
  // old file would not hold back a command that opens the new one. Waits while another holds the
  // lock; closing the descriptor releases it.
  explicit FolderLock(const std::string& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_.get() >= 0) ::flock(fd_.get(), LOCK_EX);
  }

 private:
  Descriptor fd_;
};

// The keys in `path`, read under the folder lock, for a change.
template <class T, class Change>
KeysResult<T> changeKeys(const std::string& path, Change change) {
  std::filesystem::path file(path);
  // A bare file name has no parent path, so the current folder is used.
  std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error) return fail(folder.string() + ": " + error.message());
    ::chmod(folder.c_str(), 0700);
  }
  // Must come before the read and last until the file is replaced, or two commands could start
  // from the same list.
  FolderLock lock(folder.string());
  auto keys = readKeys(path, true);
  if (!keys.ok()) return fail(std::move(keys).error());
  // Edits the list in place. A failure here returns before anything is written, and the outcome is
  // handed out only after the new file is in place.
  auto outcome = change(keys.value());
  if (!outcome.ok()) return fail(std::move(outcome).error());
  auto written = replaceFile(path, formatKeys(keys.value()));
  if (!written.ok()) return fail(std::move(written).error());
  return std::move(outcome).value();
}

}  // namespace

KeysResult<std::string> keysPath(std::optional<std::string_view> xdgConfigHome,
                                 std::optional<std::string_view> home) {
  // A relative value is ignored, not an error: the next choice is tried.
  if (xdgConfigHome && xdgConfigHome->starts_with('/')) {
    return std::string(*xdgConfigHome) + "/orvane/keys";
  }
  if (home && home->starts_with('/')) return std::string(*home) + "/.config/orvane/keys";
  return fail(std::string(
      "cannot tell where the keys file is: set HOME or XDG_CONFIG_HOME to an absolute path, or "
      "give --keys FILE"));
}

KeysResult<std::string> keysPathFromEnvironment() {
  auto get = [](const char* name) -> std::optional<std::string_view> {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return value;
  };
  return keysPath(get("XDG_CONFIG_HOME"), get("HOME"));
}

// Keeps tabs, line breaks and '#' out of names, since these would break the line format or turn a
// key line into a comment.
bool isValidKeyName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

KeysResult<std::vector<AccessKey>> readKeys(const std::string& path, bool missingIsEmpty) {
  Descriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    if (errno == ENOENT && missingIsEmpty) return std::vector<AccessKey>{};
    if (errno == ENOENT) {
      return fail("no keys file at " + path +
                  ": add a key with 'orvane-library key add NAME', or give --keys FILE");
    }
    return fail(systemError(path, errno));
  }
  if (auto unsafe = unsafeFile(in.get(), path)) return fail(std::move(*unsafe));
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(systemError(path, errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return parseKeys(text, path);
}

// Returns the key itself, which cannot be recovered later because the file keeps only its digest.
KeysResult<std::string> addKey(const std::string& path, std::string_view name) {
  if (!isValidKeyName(name)) {
    return fail("a key name is 1 to 64 letters, digits, '.', '_' and '-': " + std::string(name));
  }
  return changeKeys<std::string>(
      path, [&](std::vector<AccessKey>& keys) -> KeysResult<std::string> {
        for (const AccessKey& key : keys) {
          if (key.name == name) {
            return fail("a key named " + std::string(name) +
                        " exists already: remove it first, or choose another name");
          }
        }
        unsigned char bytes[kKeyBytes];
        std::size_t filled = 0;
        // getrandom may deliver fewer bytes than asked or be interrupted, so the loop continues
        // from what is filled.
        while (filled < sizeof bytes) {
          ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return fail(systemError("getrandom", errno));
          filled += static_cast<std::size_t>(n);
        }
        std::string key = kKeyPrefix + hex(bytes, sizeof bytes);
        // A plain memset on an array that is not read again could be optimised away.
        OPENSSL_cleanse(bytes, sizeof bytes);
        keys.push_back({std::string(name), keyDigest(key), utcNow()});
        return key;
      });
}

KeysResult<Done> removeKey(const std::string& path, std::string_view name) {
  return changeKeys<Done>(path, [&](std::vector<AccessKey>& keys) -> KeysResult<Done> {
    auto count = std::erase_if(keys, [&](const AccessKey& key) { return key.name == name; });
    // Failing here keeps changeKeys() from rewriting the file when nothing was removed.
    if (count == 0) return fail("no key named " + std::string(name));
    return Done{};
  });
}

KeyDigest keyDigest(std::string_view key) {
  KeyDigest digest{};
  unsigned int size = 0;
  EVP_Digest(key.data(), key.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return digest;
}

// The loop has no early exit, so its time does not tell where a match stands. If two entries share
// a digest, the later one's name is returned.
std::optional<std::string> matchKey(const std::vector<AccessKey>& keys, std::string_view key) {
  const KeyDigest digest = keyDigest(key);
  const AccessKey* found = nullptr;
  for (const AccessKey& candidate : keys) {
    // Every digest is compared whole, whether or not one matched before.
    if (CRYPTO_memcmp(candidate.digest.data(), digest.data(), digest.size()) == 0) {
      found = &candidate;
    }
  }
  if (found == nullptr) return std::nullopt;
  return found->name;
}

}  // namespace orvane::server

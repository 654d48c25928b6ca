/*
 * Checks bearer keys against a list held in memory. The list is reloaded when the file's stat data
 * differs from the stamp of the last attempt. check() refreshes and matches under one lock, so no
 * thread sees it half replaced.
 */
#include "server/key_authenticator.h"

namespace orvane::server {
namespace {

bool sameTime(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool KeyAuthenticator::Stamp::operator==(const Stamp& other) const {
  // The change time catches a chmod, which leaves size and modification time as they were.
  return device == other.device && inode == other.inode && size == other.size &&
         sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

KeysResult<std::unique_ptr<KeyAuthenticator>> KeyAuthenticator::open(std::string path,
                                                                     Complain complain) {
  auto keys = readKeys(path, false);
  if (!keys.ok()) return fail(std::move(keys).error());
  std::unique_ptr<KeyAuthenticator> authenticator(
      new KeyAuthenticator(std::move(path), std::move(complain)));
  authenticator->keys_ = std::move(keys).value();
  // The stamp still has its default size of -1, so this reads the file again and records its
  // stamp.
  authenticator->refresh();
  return authenticator;
}

void KeyAuthenticator::refresh() {
  struct stat status;
  Stamp now;
  if (::stat(path_.c_str(), &status) == 0) {
    now = {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
  }
  // A failed stat leaves size -1, so a deleted file differs from the loaded one.
  if (now == stamp_) return;
  // Stored before the read, so an unusable file is reported once, not at every request.
  stamp_ = now;
  auto keys = readKeys(path_, false);
  if (keys.ok()) {
    keys_ = std::move(keys).value();
    return;
  }
  keys_.clear();
  if (complain_) complain_(keys.error() + " (no key is accepted until this is repaired)");
}

CallerCheck KeyAuthenticator::check(std::string_view authorization) {
  std::string_view key = bearerToken(authorization);
  if (key.empty()) {
    return CallerCheck::refuse("Unauthorized: an Authorization: Bearer KEY header is needed");
  }
  std::optional<std::string> name;
  {
    std::lock_guard lock(mutex_);
    refresh();
    name = matchKey(keys_, key);
  }
  if (!name) {
    return CallerCheck::refuse("Unauthorized: the key is not valid",
                               "Bearer error=\"invalid_token\"");
  }
  return CallerCheck::allow(std::move(*name));
}

}  // namespace orvane::server

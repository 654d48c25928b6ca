// Access by key: "Authorization: Bearer KEY" with a key of the keys file
// (server/access_keys.h).
#ifndef ORVANE_SERVER_KEY_AUTHENTICATOR_H_
#define ORVANE_SERVER_KEY_AUTHENTICATOR_H_

#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/access_keys.h"
#include "server/authenticator.h"

namespace orvane::server {

class KeyAuthenticator final : public Authenticator {
 public:
  // Where to report a keys file that became unusable.
  using Complain = std::function<void(const std::string&)>;

  // Reads the keys file now; fails as readKeys() does, a missing file
  // included.
  static KeysResult<std::unique_ptr<KeyAuthenticator>> open(std::string path, Complain complain);

  // Allowed when the header carries a key of the file, with the key's name as
  // the caller; 401 otherwise. The file is read again when it changed since,
  // so added keys work and removed ones stop working without a restart; a
  // file that became unusable (too open, unreadable, damaged) lets no one in
  // until it is repaired.
  CallerCheck check(std::string_view authorization) override;

 private:
  KeyAuthenticator(std::string path, Complain complain)
      : path_(std::move(path)), complain_(std::move(complain)) {}
  // Reads the file again when its identity, size or time changed.
  void refresh();

  const std::string path_;
  const Complain complain_;
  std::mutex mutex_;
  std::vector<AccessKey> keys_;
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    std::timespec modified{};
    std::timespec changed{};
    bool operator==(const Stamp&) const;
  };
  Stamp stamp_;
};

}  // namespace orvane::server

#endif  // ORVANE_SERVER_KEY_AUTHENTICATOR_H_

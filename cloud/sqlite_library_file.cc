/*
 * Handles a library at the level of the file system, outside SQLite: it creates the empty file and
 * its folders, probes for companions, write access and free space, and builds the file URI and
 * some error texts. createLibraryFile() drives the changes on disk; it shares a list of newly made
 * folders with createFolders() and removeFolders(), so that a failure takes back just those.
 */
#include "cloud/sqlite_library_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

namespace orvane::cloud {
namespace {

// A file-system failure outside SQLite, while creating the library.
CloudError fileError(int error, const std::string& what) {
  ErrorCode code = ErrorCode::internalError;
  if (error == EACCES || error == EPERM || error == EROFS) code = ErrorCode::permissionFailure;
  if (error == ENOSPC || error == EDQUOT) code = ErrorCode::quotaExceeded;
  return {code, what + ": " + systemReason(error) + "."};
}

// Removes the folders in `made`, newest first, as far as they are empty.
void removeFolders(const std::vector<std::filesystem::path>& made) {
  // A parent is not empty while its child exists, hence the order. rmdir() refuses a folder that
  // has been given other contents, which leaves it standing.
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder) ::rmdir(folder->c_str());
}

// Creates the missing folders of `folder`, each with mode 0700, and adds
// them to `made`. On failure the folders it made are removed again.
CloudResult<Done> createFolders(const std::filesystem::path& folder,
                                std::vector<std::filesystem::path>& made) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) {
      // The umask may have taken bits away; the folder is the user's alone.
      ::chmod(partial.c_str(), 0700);
      made.push_back(partial);
      continue;
    }
    // A folder that was already there is not added to `made`, so a later removal spares it.
    if (errno == EEXIST) continue;
    // The error is built before the folders are removed, since rmdir() can overwrite errno.
    CloudError error = fileError(
        errno, "Could not create the folder " + partial.string() + " for the Orvane library");
    removeFolders(made);
    made.clear();
    return fail(std::move(error));
  }
  return Done{};
}

}  // namespace

std::string systemReason(int error) { return std::strerror(error); }

bool companionsPresent(const std::string& path) {
  return ::access((path + "-wal").c_str(), F_OK) == 0 ||
         ::access((path + "-shm").c_str(), F_OK) == 0;
}

bool isWritable(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  // SQLite creates the log and its index beside the file, so the folder must be writable too.
  return ::access(path.c_str(), W_OK) == 0 && ::access(folder.c_str(), W_OK) == 0;
}

bool hasRoomForIndex(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  struct statvfs space;
  if (::statvfs(folder.c_str(), &space) != 0) return true;
  // Widening before the multiplication keeps it from overflowing a narrower type. With 4096-byte
  // units, 64 free ones make 262144 bytes and just suffice; 63 do not.
  return static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize >= 256 * 1024;
}

std::string fileUri(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::error_code failed;
  std::string absolute = std::filesystem::absolute(path, failed).string();
  if (failed) absolute = path;
  std::string uri = "file://";  // an empty authority: the path follows
  // The bytes are taken as unsigned so that those above 0x7F index kHex correctly: 0xC3 becomes
  // "%C3". Escaping also keeps a '?' or '#' in a name from ending the path.
  for (unsigned char c : absolute) {
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  return uri;
}

CloudError openError(const std::string& path, const std::string& reason) {
  return {ErrorCode::badContainer,
          "Could not open the Orvane library at " + path + ": " + reason + "."};
}

CloudError foreignCompanionError(const std::string& path, const ForeignCompanion& foreign) {
  return {ErrorCode::badDatabase,
          "The Orvane library at " + path + " was not opened: the " + foreign.kind + " " +
              foreign.file + " beside it was not written for it (" + foreign.reason +
              "). No file was changed. If it was left there by copying files, move it "
              "away; if it belongs to another copy of the library, put it back beside that copy."};
}

CloudResult<Done> createLibraryFile(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  std::vector<std::filesystem::path> made;
  if (auto created = createFolders(folder, made); !created.ok()) return created;

  int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) {
    CloudError error =
        fileError(errno, "Could not open the folder " + folder.string() + " of the Orvane library");
    removeFolders(made);
    return fail(std::move(error));
  }
  ::flock(folderFd, LOCK_EX);  // Released by close().
  struct stat existing;
  // Of two processes creating the same library, the second gets the lock later, finds the file
  // here and returns before the unlink below could remove companions already in use.
  if (::stat(path.c_str(), &existing) == 0) {
    ::close(folderFd);
    return Done{};
  }
  // Leftovers of an earlier file must go before the new one exists, or SQLite could apply them to
  // it.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  int openFailure = errno;
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  ::close(folderFd);
  // EEXIST means that someone created the file after the check above, without this lock; the
  // library exists then, so it counts as success.
  if (fd < 0 && openFailure != EEXIST) {
    removeFolders(made);
    return fail(fileError(openFailure, "Could not create the Orvane library at " + path));
  }
  return Done{};
}

}  // namespace orvane::cloud

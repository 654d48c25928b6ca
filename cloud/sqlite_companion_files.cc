#include "cloud/sqlite_companion_files.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::cloud {
namespace {

constexpr char kSqliteMagic[] = "SQLite format 3";  // 16 bytes with its NUL
constexpr std::size_t kDatabaseHeaderSize = 100;
constexpr std::uint32_t kWalMagic = 0x377f0682;  // the low bit picks the checksum byte order
constexpr std::uint32_t kWalVersion = 3007000;
constexpr std::size_t kWalHeaderSize = 32;
constexpr std::size_t kWalFrameHeaderSize = 24;
constexpr unsigned char kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
constexpr std::size_t kJournalHeaderSize = 28;

std::uint32_t bigEndian32(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

std::uint32_t bigEndian32(const std::string& bytes, std::size_t offset) {
  return bigEndian32(reinterpret_cast<const unsigned char*>(bytes.data()) + offset);
}

bool isPowerOfTwoWithin(std::uint32_t value, std::uint32_t low, std::uint32_t high) {
  return value >= low && value <= high && (value & (value - 1)) == 0;
}

// The page size a database header records (1 stands for 65536), or 0 when
// `page` does not start with a usable SQLite header.
std::uint32_t headerPageSize(const std::string& page) {
  if (page.size() < kDatabaseHeaderSize || std::memcmp(page.data(), kSqliteMagic, 16) != 0) {
    return 0;
  }
  std::uint32_t size = std::uint32_t{static_cast<unsigned char>(page[16])} << 8 |
                       static_cast<unsigned char>(page[17]);
  if (size == 1) size = 65536;
  return isPowerOfTwoWithin(size, 512, 65536) ? size : 0;
}

bool inWalMode(const std::string& page) { return page[18] == 2 && page[19] == 2; }

std::uint32_t changeCounter(const std::string& page) { return bigEndian32(page, 24); }
std::uint32_t schemaCookie(const std::string& page) { return bigEndian32(page, 40); }

// The database size in pages that a header records, when the header vouches
// for it (the size is valid only while the change counter and the
// version-valid-for number agree).
std::optional<std::uint32_t> headerPageCount(const std::string& page) {
  std::uint32_t count = bigEndian32(page, 28);
  if (count == 0 || changeCounter(page) != bigEndian32(page, 92)) return std::nullopt;
  return count;
}

// The library file's first page and size, read through SQLite's own file
// layer: a descriptor of the library opened and closed by hand would drop the
// locks that a connection of this process holds on it.
struct LibraryHead {
  std::int64_t fileSize = 0;
  std::string page1;          // the first page, or as much of it as the file holds
  bool writerActive = false;  // another connection holds the write lock

  friend bool operator==(const LibraryHead&, const LibraryHead&) = default;
};

std::optional<LibraryHead> readLibraryHead(const std::string& path) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr) return std::nullopt;
  // The name must stay valid until the file is closed; SQLite's own names
  // end in several NULs, which some file layers look past.
  std::string name(static_cast<std::size_t>(vfs->mxPathname) + 8, '\0');
  if (vfs->xFullPathname(vfs, path.c_str(), vfs->mxPathname + 1, name.data()) != SQLITE_OK) {
    return std::nullopt;
  }
  std::vector<std::max_align_t> storage(
      (static_cast<std::size_t>(vfs->szOsFile) + sizeof(std::max_align_t) - 1) /
      sizeof(std::max_align_t));
  auto* file = reinterpret_cast<sqlite3_file*>(storage.data());
  int flags = 0;
  if (vfs->xOpen(vfs, name.c_str(), file, SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READONLY, &flags) !=
      SQLITE_OK) {
    if (file->pMethods != nullptr) file->pMethods->xClose(file);
    return std::nullopt;
  }
  LibraryHead head;
  sqlite3_int64 size = 0;
  bool read = file->pMethods->xFileSize(file, &size) == SQLITE_OK;
  head.fileSize = size;
  if (read && size > 0) {
    std::string header(kDatabaseHeaderSize, '\0');
    int code = file->pMethods->xRead(file, header.data(), static_cast<int>(header.size()), 0);
    read = code == SQLITE_OK || code == SQLITE_IOERR_SHORT_READ;
    const std::uint32_t pageSize = read ? headerPageSize(header) : 0;
    if (pageSize == 0 || size < static_cast<sqlite3_int64>(pageSize)) {
      head.page1 = header.substr(
          0, static_cast<std::size_t>(std::min<sqlite3_int64>(size, kDatabaseHeaderSize)));
    } else {
      head.page1.assign(pageSize, '\0');
      read = file->pMethods->xRead(file, head.page1.data(), static_cast<int>(pageSize), 0) ==
             SQLITE_OK;
    }
  }
  int reserved = 0;
  if (read && file->pMethods->xCheckReservedLock(file, &reserved) == SQLITE_OK) {
    head.writerActive = reserved != 0;
  }
  file->pMethods->xClose(file);
  if (!read) return std::nullopt;
  return head;
}

// A companion file, read piece by piece. Companions carry no locks, so a
// descriptor of their own is harmless.
class CompanionFile {
 public:
  explicit CompanionFile(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)) {
    struct stat status;
    if (fd_ >= 0 && ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) {
      size_ = status.st_size;
      modified_ = status.st_mtim;
    } else if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~CompanionFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  CompanionFile(const CompanionFile&) = delete;
  CompanionFile& operator=(const CompanionFile&) = delete;

  bool present() const { return fd_ >= 0; }
  std::int64_t size() const { return size_; }
  // Whether the file at `path` still has the size and time it had when this
  // one was opened.
  bool unchangedAt(const std::string& path) const {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 && status.st_size == size_ &&
           status.st_mtim.tv_sec == modified_.tv_sec && status.st_mtim.tv_nsec == modified_.tv_nsec;
  }

  // `length` bytes at `offset` into `out`; false when the file ends first.
  bool read(std::int64_t offset, std::size_t length, std::string& out) const {
    out.resize(length);
    std::size_t done = 0;
    while (done < length) {
      ssize_t n = ::pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  std::int64_t size_ = 0;
  struct timespec modified_ {};
};

// --- The write-ahead log

struct WalFrame {
  std::uint32_t page;
  std::uint32_t sizeAfterCommit;  // 0 for a frame that does not commit
  std::size_t image;              // for page 1: index into WalLog::pageOnes
};

struct WalLog {
  std::string header;
  std::uint32_t pageSize = 0;
  std::vector<WalFrame> committed;  // the frames up to the last commit
  std::vector<std::string> pageOnes;
};

void walChecksum(bool bigEndianWords, const unsigned char* data, std::size_t size,
                 std::uint32_t& s0, std::uint32_t& s1) {
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    std::uint32_t x0 = bigEndian32(data + i);
    std::uint32_t x1 = bigEndian32(data + i + 4);
    if (!bigEndianWords) {
      x0 = __builtin_bswap32(x0);
      x1 = __builtin_bswap32(x1);
    }
    s0 += x0 + s1;
    s1 += x1 + s0;
  }
}

// The frames SQLite would take from the log `file`: nothing when the header
// is not one it uses; otherwise every frame up to the last commit before the
// first frame whose salt or running checksum fails.
std::optional<WalLog> parseWal(const CompanionFile& file) {
  std::string header;
  if (!file.read(0, kWalHeaderSize, header)) return std::nullopt;
  const auto* data = reinterpret_cast<const unsigned char*>(header.data());
  const std::uint32_t magic = bigEndian32(data);
  if ((magic & ~1u) != kWalMagic || bigEndian32(data + 4) != kWalVersion) return std::nullopt;
  WalLog log;
  log.pageSize = bigEndian32(data + 8);
  if (!isPowerOfTwoWithin(log.pageSize, 512, 65536)) return std::nullopt;
  const bool bigEndianWords = (magic & 1) != 0;
  std::uint32_t s0 = 0, s1 = 0;
  walChecksum(bigEndianWords, data, 24, s0, s1);
  if (s0 != bigEndian32(data + 24) || s1 != bigEndian32(data + 28)) return std::nullopt;

  std::vector<WalFrame> pending;
  std::vector<std::string> pendingOnes;
  const std::size_t frameSize = kWalFrameHeaderSize + log.pageSize;
  std::string bytes;
  for (std::int64_t at = kWalHeaderSize; file.read(at, frameSize, bytes); at += frameSize) {
    const auto* frame = reinterpret_cast<const unsigned char*>(bytes.data());
    if (std::memcmp(frame + 8, data + 16, 8) != 0) break;  // salts of another generation
    const std::uint32_t page = bigEndian32(frame);
    if (page == 0) break;
    walChecksum(bigEndianWords, frame, 8, s0, s1);
    walChecksum(bigEndianWords, frame + kWalFrameHeaderSize, log.pageSize, s0, s1);
    if (s0 != bigEndian32(frame + 16) || s1 != bigEndian32(frame + 20)) break;
    WalFrame entry{page, bigEndian32(frame + 4), 0};
    if (page == 1) {
      entry.image = log.pageOnes.size() + pendingOnes.size();
      pendingOnes.push_back(bytes.substr(kWalFrameHeaderSize));
    }
    pending.push_back(entry);
    if (entry.sizeAfterCommit != 0) {
      log.committed.insert(log.committed.end(), pending.begin(), pending.end());
      for (auto& image : pendingOnes) log.pageOnes.push_back(std::move(image));
      pending.clear();
      pendingOnes.clear();
    }
  }
  log.header = std::move(header);
  return log;
}

// A companion refused for `reason`, a clause without final stop.
Failure<ErrorMessage> mismatch(std::string reason) { return fail(ErrorMessage{std::move(reason)}); }

// Fails with why the committed frames of `log` cannot belong to the library
// whose head is `head`.
Result<Done, ErrorMessage> checkLog(const WalLog& log, const LibraryHead& head) {
  const std::uint32_t pageSize = headerPageSize(head.page1);
  if (head.fileSize == 0)
    return mismatch("the library file is empty, so no log can have been started for it");
  if (pageSize == 0) return mismatch("the library file does not start with a database header");
  if (!inWalMode(head.page1)) {
    return mismatch(
        "the library file is not in write-ahead-log mode, so the log cannot be its own");
  }
  if (log.pageSize != pageSize) {
    return mismatch("the log holds pages of " + std::to_string(log.pageSize) +
                    " bytes and the library pages of " + std::to_string(pageSize) + " bytes");
  }
  for (const auto& image : log.pageOnes) {
    if (headerPageSize(image) != pageSize || !inWalMode(image)) {
      return mismatch("the log's copy of the first page is not a header of this library");
    }
  }
  const std::uint32_t librarySize =
      headerPageCount(head.page1).value_or(static_cast<std::uint32_t>(head.fileSize / pageSize));
  auto sizeMismatch = [](std::uint32_t logged, std::uint32_t expected) {
    return "the log records a database of " + std::to_string(logged) + " pages where " +
           std::to_string(expected) + " were expected";
  };

  // Until the log's first image of page 1, no commit can have changed the
  // database's size, which page 1 records.
  bool libraryIsLogged = false;
  for (const auto& image : log.pageOnes) libraryIsLogged = libraryIsLogged || image == head.page1;
  const std::string* current = nullptr;
  for (const WalFrame& frame : log.committed) {
    if (frame.page == 1) {
      const std::string& image = log.pageOnes[frame.image];
      if (current == nullptr && !libraryIsLogged) {
        // The first image of page 1 was made from the library's own page 1
        // (unless the library's has been copied back from the log, which
        // makes it one of the log's images): a later schema, and a smaller
        // database only when the schema changed with it (a VACUUM).
        const auto imageSize = headerPageCount(image);
        if (schemaCookie(image) < schemaCookie(head.page1) ||
            (schemaCookie(image) == schemaCookie(head.page1) && imageSize &&
             *imageSize < librarySize)) {
          return mismatch("its first page does not continue the library's: " +
                          sizeMismatch(imageSize.value_or(0), librarySize));
        }
      }
      current = &image;
    }
    if (frame.sizeAfterCommit == 0) continue;
    if (current == nullptr) {
      if (!libraryIsLogged && frame.sizeAfterCommit != librarySize) {
        return mismatch(sizeMismatch(frame.sizeAfterCommit, librarySize));
      }
    } else if (auto recorded = headerPageCount(*current);
               recorded && frame.sizeAfterCommit != *recorded) {
      return mismatch(sizeMismatch(frame.sizeAfterCommit, *recorded));
    }
  }
  return Done{};
}

// --- The rollback journal

// Fails with why the hot journal `file` cannot belong to the library whose
// head is `head`.
Result<Done, ErrorMessage> checkJournal(const CompanionFile& file, const LibraryHead& head) {
  std::string header;
  const bool whole = file.read(0, kJournalHeaderSize, header);
  const auto* data = reinterpret_cast<const unsigned char*>(header.data());
  if (!whole || std::memcmp(data, kJournalMagic, 8) != 0) {
    return mismatch("it does not start with a journal header");
  }
  const std::uint32_t records = bigEndian32(data + 8);
  const std::uint32_t nonce = bigEndian32(data + 12);
  const std::uint32_t initialPages = bigEndian32(data + 16);
  const std::uint32_t sectorSize = bigEndian32(data + 20);
  const std::uint32_t pageSize = bigEndian32(data + 24);
  if (head.fileSize == 0) {
    // SQLite discards a journal beside an empty file; one that would restore
    // pages into it was not written for it.
    if (initialPages == 0) return Done{};
    return mismatch("it would restore a database of " + std::to_string(initialPages) +
                    " pages into an empty library file");
  }
  if (!isPowerOfTwoWithin(sectorSize, 32, 65536) || !isPowerOfTwoWithin(pageSize, 512, 65536)) {
    return mismatch("its header names an unusable sector or page size");
  }
  const std::uint32_t libraryPageSize = headerPageSize(head.page1);
  if (libraryPageSize == 0)
    return mismatch("the library file does not start with a database header");
  if (pageSize != libraryPageSize) {
    return mismatch("the journal holds pages of " + std::to_string(pageSize) +
                    " bytes and the library pages of " + std::to_string(libraryPageSize) +
                    " bytes");
  }

  // The records of the first segment, as far as their checksums hold.
  const std::size_t recordSize = std::size_t{pageSize} + 8;
  std::int64_t count = records;
  if (records == 0xffffffff) {
    count = file.size() > sectorSize ? (file.size() - sectorSize) / recordSize : 0;
  }
  const std::string* pageOne = nullptr;
  std::string record;
  std::string image;
  std::int64_t at = sectorSize;
  for (std::int64_t i = 0; i < count && file.read(at, recordSize, record); ++i, at += recordSize) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(record.data());
    const std::uint32_t page = bigEndian32(bytes);
    if (page == 0) break;
    std::uint32_t checksum = nonce;
    for (std::size_t k = pageSize - 200; k > 0 && k < pageSize; k -= 200) {
      checksum += bytes[4 + k];
    }
    if (checksum != bigEndian32(bytes + 4 + pageSize)) break;
    if (page == 1) {
      image = record.substr(4, pageSize);
      pageOne = &image;
      break;
    }
  }
  if (pageOne != nullptr) {
    // The library's page 1 is the journal's, or was written from it by the
    // transaction the journal undoes (which counts one change more).
    if (*pageOne == head.page1 || changeCounter(head.page1) == changeCounter(*pageOne) + 1) {
      return Done{};
    }
    return mismatch("its copy of the first page is not the one the library's was made from");
  }
  const std::int64_t restoredSize = std::int64_t{initialPages} * pageSize;
  if (restoredSize != head.fileSize) {
    return mismatch("it would make the library file " + std::to_string(restoredSize) +
                    " bytes long instead of " + std::to_string(head.fileSize));
  }
  return Done{};
}

}  // namespace

// The first bytes of the log at `path`, up to the end of its header.
std::string logHeader(const std::string& path) {
  std::string header(kWalHeaderSize, '\0');
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  ssize_t n = ::pread(fd, header.data(), header.size(), 0);
  ::close(fd);
  header.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return header;
}

Result<Done, ForeignCompanion> checkCompanions(const std::string& path, AcceptedLog& accepted) {
  const std::string walPath = path + "-wal";
  const std::string journalPath = path + "-journal";
  struct stat walStatus;
  struct stat journalStatus;
  const bool walPresent = ::lstat(walPath.c_str(), &walStatus) == 0 && walStatus.st_size > 0;
  const bool journalPresent =
      ::lstat(journalPath.c_str(), &journalStatus) == 0 && journalStatus.st_size > 0;
  if (!walPresent && !journalPresent) return Done{};

  if (journalPresent) {
    CompanionFile journal(journalPath);
    std::string first;
    // A journal whose first byte is zero has been finished with (SQLite's own
    // test for a hot journal).
    if (journal.present() && journal.read(0, 1, first) && first[0] != 0) {
      auto head = readLibraryHead(path);
      if (head && !head->writerActive) {
        if (auto checked = checkJournal(journal, *head); !checked.ok()) {
          return fail(ForeignCompanion{journalPath, "rollback journal", checked.error().text});
        }
      }
    }
  }
  if (!walPresent) return Done{};

  struct stat library;
  if (::stat(path.c_str(), &library) != 0) return Done{};
  if (accepted.device == library.st_dev && accepted.inode == library.st_ino &&
      walStatus.st_size >= accepted.size && !accepted.header.empty() &&
      logHeader(walPath) == accepted.header) {
    return Done{};
  }

  // A writer may append to the log, or copy it into the library, while it is
  // read: only a reading during which neither file changed is judged. A log
  // that never holds still for one is in use by a live writer, whose log it
  // is.
  constexpr int kAttempts = 20;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto before = readLibraryHead(path);
    CompanionFile wal(walPath);
    auto log = wal.present() ? parseWal(wal) : std::nullopt;
    auto after = readLibraryHead(path);
    if (!wal.present() || !before) return Done{};
    if (!after || !(*before == *after) || !wal.unchangedAt(walPath)) continue;
    if (!log || log->committed.empty()) return Done{};
    if (auto checked = checkLog(*log, *before); !checked.ok()) {
      return fail(ForeignCompanion{walPath, "write-ahead log", checked.error().text});
    }
    accepted = AcceptedLog{log->header, wal.size(), library.st_dev, library.st_ino};
    return Done{};
  }
  return Done{};
}

}  // namespace orvane::cloud

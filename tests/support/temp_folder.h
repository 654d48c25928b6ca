// A fresh folder for one test, removed with everything in it at the end.
#ifndef ORVANE_TESTS_SUPPORT_TEMP_FOLDER_H_
#define ORVANE_TESTS_SUPPORT_TEMP_FOLDER_H_

#include <filesystem>
#include <string_view>

namespace orvane::testing {

// A new empty folder under the system's temporary folder ($TMPDIR, else
// /tmp). The destructor first makes everything inside writable and
// enterable again (a test may have taken those rights away), then removes
// it. Throws std::runtime_error when no folder can be made. Not copyable.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // `name` inside the folder; nothing is created.
  std::filesystem::path file(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace orvane::testing

#endif  // ORVANE_TESTS_SUPPORT_TEMP_FOLDER_H_

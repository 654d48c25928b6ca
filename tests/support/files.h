// Whole files read and written by tests.
#ifndef ORVANE_TESTS_SUPPORT_FILES_H_
#define ORVANE_TESTS_SUPPORT_FILES_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::testing {

// The bytes of the file at `path`; "" when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Replaces the file at `path` with `bytes`, creating it when needed.
void writeFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace orvane::testing

#endif  // ORVANE_TESTS_SUPPORT_FILES_H_

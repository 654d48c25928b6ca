/*
 * Moves whole files between disk and memory in binary mode, so that no platform translates line
 * ends and the bytes arrive as they were given.
 */
#include "tests/support/files.h"

#include <fstream>
#include <iterator>

namespace orvane::testing {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace orvane::testing

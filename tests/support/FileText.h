#pragma once
// The whole content of a file as bytes in a string, for tests that look at what was written.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qv::test {

// Empty when the file cannot be opened; a test that cares checks the file exists first.
inline std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace qv::test

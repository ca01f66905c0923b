// SPDX-License-Identifier: MIT
#include "e2e/test_files.h"

#include <sys/mount.h>

#include <fstream>
#include <iterator>
#include <random>

namespace rm::e2e {

// Handles file contents as plain bytes, with binary streams and writes that replace what was
// there, and makes repeatable test data and a size-limited tmpfs.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  // Each 32-bit number gives its low byte; the standard fixes the mt19937 sequence, so a seed
  // means the same bytes everywhere.
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

bool mountSmallDisk(const std::filesystem::path& folder, const std::string& size) {
  std::filesystem::create_directories(folder);
  return ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                 ("size=" + size).c_str()) == 0;
}

}  // namespace rm::e2e

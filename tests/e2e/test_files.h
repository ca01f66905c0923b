// SPDX-License-Identifier: MIT
#pragma once
// Files of the end-to-end tests: whole files read and written as bytes, and random contents
// that a seed makes again.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace rm::e2e {

// The whole content of a file, "" when it is missing.
inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the bytes, making the folders on the way.
inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// `n` bytes of the random sequence of `seed`.
inline std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

}  // namespace rm::e2e

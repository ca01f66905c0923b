// SPDX-License-Identifier: MIT
#pragma once
// Files of the end-to-end tests: whole files read and written as bytes, random contents
// that a seed makes again, and a small disk.

#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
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

// Where a dsz receive into `dir` holds the file `name` it has begun, in its staging folder:
// lrzsz begins each file in the folder "in", and dsz moves it at once into "keep" (into a
// numbered folder there when that name is kept already). None before it begins.
inline std::optional<std::filesystem::path> stagedFile(const std::filesystem::path& dir,
                                                       const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& staging : fs::directory_iterator(dir, ec)) {
    if (staging.path().filename().string().rfind(".dsz-", 0) != 0) continue;
    if (fs::exists(staging.path() / "in" / name, ec)) return staging.path() / "in" / name;
    if (fs::is_regular_file(staging.path() / "keep" / name, ec))
      return staging.path() / "keep" / name;
    for (const auto& kept : fs::directory_iterator(staging.path() / "keep", ec)) {
      if (fs::exists(kept.path() / name, ec)) return kept.path() / name;
    }
  }
  return std::nullopt;
}

// The bytes of `name` that a dsz receive into `dir` holds so far in its staging folder; 0
// before it begins.
inline std::uintmax_t stagedBytes(const std::filesystem::path& dir, const std::string& name) {
  std::error_code ec;
  const auto file = stagedFile(dir, name);
  const auto size = file ? std::filesystem::file_size(*file, ec) : 0;
  return ec ? 0 : size;
}

// Mounts a tmpfs of `size` ("2m") on the folder, made when missing; false when mounting is not
// allowed here.
inline bool mountSmallDisk(const std::filesystem::path& folder, const std::string& size) {
  std::filesystem::create_directories(folder);
  return ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                 ("size=" + size).c_str()) == 0;
}

}  // namespace rm::e2e

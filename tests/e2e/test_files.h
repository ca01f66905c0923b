// SPDX-License-Identifier: MIT
#pragma once
// Files the end-to-end tests of dsz make and read: whole files, random bytes, a small disk.

#include <cstddef>
#include <filesystem>
#include <string>

namespace rm::e2e {

// The bytes of a file, "" when it cannot be read.
std::string readFile(const std::filesystem::path& p);

// Writes the bytes as the whole file, making its folders.
void writeFile(const std::filesystem::path& p, const std::string& bytes);

// `n` bytes of every value, the same for the same seed.
std::string randomBytes(std::size_t n, unsigned seed);

// Mounts a tmpfs of `size` ("2m") on the folder, made when missing; false when mounting is not
// allowed here.
bool mountSmallDisk(const std::filesystem::path& folder, const std::string& size);

}  // namespace rm::e2e

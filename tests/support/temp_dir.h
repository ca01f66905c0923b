// SPDX-License-Identifier: MIT
#pragma once
// A fresh temporary folder for a test, removed with everything in it at the end.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace rm::test {

// A fresh temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "relaymate-test-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
    path_ = std::filesystem::canonical(templ).string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  // Makes a file (parents included) with the given permission bits.
  void file(const std::string& relative, std::filesystem::perms perms,
            const std::string& bytes = "#!/bin/sh\n") const {
    const std::filesystem::path p = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    std::filesystem::permissions(p, perms);
  }

 private:
  std::string path_;
};

}  // namespace rm::test

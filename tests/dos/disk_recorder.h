// SPDX-License-Identifier: MIT
#pragma once
// Test helper for the file services: counts the disk calls through the fault hook, fails a
// chosen call for real, and snapshots a host tree to show what a service touched.

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/disk/disk.h"

namespace rm::testing_disk {

// Fail the nth call (from 1) of `op` with `fault`; every later call of it too when `sticky`.
struct FaultPlan {
  DiskOp op;
  int nth;
  Fault fault;
  bool sticky = false;
};

class DiskRecorder {
 public:
  // Installs the counting hook on `disk` with the given faults.
  void install(PosixDisk& disk, std::vector<FaultPlan> plans = {}) {
    plans_ = std::move(plans);
    calls_.clear();
    disk.setFaultHook([this](DiskOp op, const std::string& path) -> std::optional<Fault> {
      const int n = ++calls_[op];
      paths_[op].push_back(path);
      for (const auto& p : plans_) {
        if (p.op == op && (n == p.nth || (p.sticky && n > p.nth))) return p.fault;
      }
      return std::nullopt;
    });
  }
  int count(DiskOp op) const {
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
  }
  const std::vector<std::string>& paths(DiskOp op) { return paths_[op]; }

 private:
  std::vector<FaultPlan> plans_;
  std::map<DiskOp, int> calls_;
  std::map<DiskOp, std::vector<std::string>> paths_;
};

// Open host descriptors of this process (a leaked handle shows here).
inline int openDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Every entry under `root` with its contents, mtime and permissions, except those under
// `except` (a path relative to root, "" for none).
inline std::map<std::string, std::string> snapshotTree(const std::string& root,
                                                       const std::string& except = "") {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (!except.empty() && (rel == except || rel.rfind(except + "/", 0) == 0)) continue;
    std::ostringstream desc;
    const auto st = it->symlink_status();
    desc << static_cast<int>(st.type()) << ':' << static_cast<int>(st.permissions());
    if (st.type() == fs::file_type::regular) {
      std::ifstream in(it->path(), std::ios::binary);
      desc << ':' << fs::last_write_time(it->path()).time_since_epoch().count() << ':'
           << in.rdbuf();
    }
    out[rel] = desc.str();
  }
  return out;
}

// A fault that fails a call as the host error `err` does.
inline Fault hostError(int err) { return Fault{err, -1, 0}; }
// A fault that meets the DOS device failure `device`.
inline Fault deviceFailure(int device) { return Fault{0, device, 0}; }

}  // namespace rm::testing_disk

// SPDX-License-Identifier: MIT
#pragma once
// The host names of the file list's entries that are shown by an alias, by entry number,
// held compactly: an entry shown by its own name costs nothing while no alias comes before
// it, and a byte (an empty name) and its start after one. The room the store has grown into
// beyond its names is not given back: copying it smaller would cost more than the pages of
// it never written, which hold no memory.

#include <cstddef>
#include <string_view>

#include "host/disk/disk_names.h"

namespace rm {

class LongNames {
 public:
  // Records the host name of `entry` (1-based); entries come in ascending order.
  void add(std::size_t entry, std::string_view hostName);
  // The host name of an entry shown by an alias; "" for one shown by its own name.
  std::string_view of(std::size_t entry) const {
    return entry >= 1 && entry <= names_.size() ? names_[entry - 1] : std::string_view();
  }

 private:
  HostNames names_;  // element k - 1 for entry k
};

}  // namespace rm

// SPDX-License-Identifier: MIT
#include "upload/long_names.h"

namespace rm {

// Entry 0 or one already covered is ignored; entry 4 on an empty store first adds three empty
// names.
void LongNames::add(std::size_t entry, std::string_view hostName) {
  if (entry == 0 || entry <= names_.size()) return;
  while (names_.size() + 1 < entry) names_.add("");
  names_.add(hostName);
}

}  // namespace rm

// SPDX-License-Identifier: MIT
#pragma once
// The row below the file list's window (the row of its shadow's bottom edge): while the
// highlight is on an entry shown by an alias, it shows the host name the alias stands for,
// as glyphs only and shortened in the middle when it is wider than the row; otherwise it
// holds what it held when the window had opened.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "state/list_menu_state.h"

namespace rm {

class LongNames;
struct System;

// `text` cut to `width` characters by taking out its middle, where "..." then stands.
std::string shortenedInTheMiddle(const std::string& text, std::size_t width);

class LongNameRow {
 public:
  // The row of the open window `st`, written in `attribute` the way the window is for
  // `displayType`; nothing is ever shown when `names` is null.
  LongNameRow(System& sys, const ListMenuState& st, const LongNames* names, int attribute,
              int displayType);
  // Shows the host name of the selected entry, or puts the row back when it has none.
  void show(int selected);
  // Puts the row back as it was when the window had opened.
  void clear() { show(0); }

 private:
  System& sys_;
  const LongNames* names_;
  int attribute_;
  int selector_;
  int row_ = 0;
  int left_ = 0;
  int right_ = 0;
  int shownEntry_ = 0;  // the entry whose host name the row shows, 0 for none
  std::vector<std::uint16_t> saved_;
};

}  // namespace rm

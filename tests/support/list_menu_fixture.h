// SPDX-License-Identifier: MIT
#pragma once
// What the list window's tests share: the simulated host, the window's record, one call
// record (with names for its fields) and the colours of a colour display.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/sim/sim_host.h"
#include "state/list_menu_state.h"
#include "state/program.h"
#include "upload/scroll_menu.h"

namespace rm {

// Entries "E01" .. "Enn" behind the unused element 0.
inline std::vector<std::string> numbered(int n) {
  std::vector<std::string> v{"*.*"};
  for (int i = 1; i <= n; ++i) v.push_back((i < 10 ? "E0" : "E") + std::to_string(i));
  return v;
}

class ListMenuFixture : public testing::Test {
 protected:
  SimHost host;
  System sys{host};
  ListMenuState st;
  ColourScheme colours{7, 0x31, 0x30, 0x1F};
  ListMenuCall menu{{}, 1, 3, 0, "", MenuAction::Open};
  std::vector<std::string>& items = menu.items;
  std::int16_t& selected = menu.selected;
  std::int16_t& width = menu.itemWidth;
  std::int16_t& bottomLimit = menu.bottomLimit;
  std::string& key = menu.key;
  MenuAction& action = menu.action;

  // One call of the list menu with the fixture's call record.
  void call() { scrollMenu(sys, st, menu, colours); }
};

}  // namespace rm

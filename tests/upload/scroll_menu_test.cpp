// SPDX-License-Identifier: MIT
#include "upload/scroll_menu.h"

#include <gtest/gtest.h>

#include "host/sim/sim_host.h"
#include "support/list_menu_fixture.h"
#include "upload/list_window.h"

namespace rm {
namespace {

// Drives the list window through a simulated console and checks the state it keeps, the cells it
// draws and the key it hands back. A test opens a window, sends one key per call and then looks at
// the shared state, the selection and the grid. The action variable carries the protocol: Open
// turns into Poll, Enter or Esc turns it into Finished, and a separate Close call puts the screen
// back. Entry 0 of a list is a placeholder, so selections count from 1 and 0 means that nothing
// can be selected. A test that opens a second window closes the first one beforehand, and the
// selection carries over into it.
constexpr int kUp = 72, kDown = 80, kPgUp = 73, kPgDn = 81, kHome = 71, kEnd = 79;

class ScrollMenu : public ListMenuFixture {
 protected:
  CellGrid& grid = host.grid;

  // Dots in attribute 0x07 make untouched cells stand out from the blanks and colours of the
  // window.
  void SetUp() override { grid.fill(Cell{'.', 0x07}); }

  // Opens the window with its top-left corner at (row, col); the opening call polls once.
  void open(int row, int col, std::vector<std::string> entries, int w, int limit = 0) {
    items = std::move(entries);
    width = static_cast<std::int16_t>(w);
    // Zero asks for the default limit, which the call writes back as 24; it is set at each open so
    // that no earlier value carries over.
    bottomLimit = static_cast<std::int16_t>(limit);
    // The window takes its corner from the cursor, so the cursor must be placed before the call.
    host.console.locate(row, col);
    action = MenuAction::Open;
    call();
  }
  // One poll that reads the given key.
  void press(const std::string& k) {
    host.typeKeys({k});
    // A Redraw set by the test must survive to the call. Anything else becomes Poll, which also
    // lets a test go on after Enter has left the action at Finished.
    if (action != MenuAction::Redraw) action = MenuAction::Poll;
    call();
  }
  void pressExtended(int scan) { press(SimHost::extended(scan)); }
  // Columns count from 1 and both ends are included: 4 to 16 becomes offset 3 and length 13.
  std::string cols(int row, int from, int to) {
    return rowText(grid, row).substr(static_cast<std::size_t>(from - 1),
                                     static_cast<std::size_t>(to - from + 1));
  }
  // Text shown on the window row of entry row r (the text column only).
  std::string shown(int r) { return cols(r, st.leftCol + 2, st.leftCol + 1 + width); }
  // Samples the blank just inside the left frame. In other rows that cell has the frame's colour,
  // so one cell is enough to tell the bar.
  bool highlighted(int row) { return grid.at(row, st.leftCol + 1).attr == colours.highlightAttr; }
};

TEST_F(ScrollMenu, WindowLayoutFrameShadowAndHighlight) {
  open(3, 5, {"*.*", "ALPHA", "BETA", "GAMMA"}, 5);
  EXPECT_EQ(action, MenuAction::Poll);
  EXPECT_EQ(key, "");
  EXPECT_EQ(st.firstRow, 4);
  EXPECT_EQ(st.lastRow, 6);
  // The text is set off by a blank and a frame column on each side: left column 5 plus width 5
  // plus 3 gives 13.
  EXPECT_EQ(st.rightCol, 13);
  EXPECT_FALSE(st.hasScrollBar);
  EXPECT_EQ(bottomLimit, 24);
  EXPECT_EQ(cols(3, 4, 16), ".\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB...");
  EXPECT_EQ(cols(4, 4, 16), ".\xBA ALPHA \xBA...");
  EXPECT_EQ(cols(5, 4, 16), ".\xBA BETA  \xBA...");
  EXPECT_EQ(cols(6, 4, 16), ".\xBA GAMMA \xBA...");
  EXPECT_EQ(cols(7, 4, 16), ".\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC...");
  // The shadow falls on this row but changes attributes only, so the dots remain.
  EXPECT_EQ(cols(8, 4, 16), ".............");
  // Attributes of columns 4 .. 18: frame, text, highlight bar between the frames, shadow
  // right of and below the window.
  const auto rep = [](const char* hex, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += hex;
    return s;
  };
  // Each cell gives two hex digits, so offset 6 skips columns 1 to 3 and 30 digits cover 15
  // columns.
  const auto attrs = [&](int row) { return rowAttrs(grid, row).substr(6, 30); };
  EXPECT_EQ(attrs(3), "07" + rep("31", 9) + rep("07", 5));
  EXPECT_EQ(attrs(4), "0731" + rep("1F", 7) + "31" + "0808" + rep("07", 3));
  // Without the highlight, the blank left of the text keeps the frame's colour, while the text
  // colour covers the five text columns and the blank after them.
  EXPECT_EQ(attrs(5), "073131" + rep("30", 6) + "31" + "0808" + rep("07", 3));
  EXPECT_EQ(attrs(7), "07" + rep("31", 9) + "0808" + rep("07", 3));
  // The shadow lies one row down and two columns to the right: the window spans columns 5 to 13,
  // its shadow 7 to 15.
  EXPECT_EQ(attrs(8), rep("07", 3) + rep("08", 9) + rep("07", 3));
  EXPECT_EQ(grid.cursorRow(), 4);
  EXPECT_EQ(grid.cursorCol(), 7);
}

TEST_F(ScrollMenu, BarAttributeIsTheFrameWithColoursExchanged) {
  // The two hex digits change places and the top bit of the result is dropped: 0x1F would become
  // 0xF1 and ends as 0x71, 0x8F would become 0xF8 and ends as 0x78.
  const std::pair<int, int> cases[] = {
      {0x31, 0x13}, {0x70, 0x07}, {0x1F, 0x71}, {0x8F, 0x78}, {0x07, 0x70}};
  for (const auto& [frame, bar] : cases) {
    colours.frameAttr = static_cast<std::int16_t>(frame);
    // Forty entries are more than fit, so there is a scroll bar to look at.
    open(1, 1, numbered(40), 3);
    EXPECT_EQ(st.barAttr, bar) << frame;
    EXPECT_EQ(grid.at(st.firstRow, st.rightCol).attr, bar) << frame;
    // Five rows down is past both the arrow and the thumb, which stands on the second row while
    // the list is at its top, so this is plain track.
    EXPECT_EQ(grid.at(st.firstRow + 5, st.rightCol), (Cell{178, static_cast<std::uint8_t>(bar)}));
    action = MenuAction::Close;
    call();
  }
}

TEST_F(ScrollMenu, ListThatFitsWrapsAroundBothWays) {
  open(2, 2, numbered(3), 3);
  pressExtended(kUp);
  EXPECT_EQ(selected, 3);
  EXPECT_TRUE(highlighted(st.firstRow + 2));
  EXPECT_FALSE(highlighted(st.firstRow));
  pressExtended(kDown);
  EXPECT_EQ(selected, 1);
  EXPECT_TRUE(highlighted(st.firstRow));
  pressExtended(kDown);
  EXPECT_EQ(selected, 2);
}

// With the window from row 3 and the bottom line on row 24 at most, 21 entries fit.
TEST_F(ScrollMenu, ExactFitHasNoScrollBarOneMoreHasOneWithoutWrap) {
  open(2, 2, numbered(21), 3);
  EXPECT_FALSE(st.hasScrollBar);
  EXPECT_EQ(st.lastRow, 23);
  EXPECT_EQ(grid.at(24, 2).ch, 200);
  // The bottom line is on row 24, which leaves row 25 for the shadow.
  EXPECT_EQ(grid.at(25, 4).attr, 8);
  // Without a scroll bar the right edge is the ordinary frame character, not an arrow.
  EXPECT_EQ(grid.at(st.firstRow, st.rightCol).ch, 186);
  action = MenuAction::Close;
  call();

  selected = 1;
  open(2, 2, numbered(22), 3);
  EXPECT_TRUE(st.hasScrollBar);
  EXPECT_EQ(st.lastRow, 23);
  EXPECT_EQ(st.visibleRows, 21);
  EXPECT_EQ(grid.at(st.firstRow, st.rightCol).ch, 24);
  EXPECT_EQ(grid.at(st.lastRow, st.rightCol).ch, 25);
  pressExtended(kUp);
  EXPECT_EQ(selected, 1);
  pressExtended(kEnd);
  EXPECT_EQ(selected, 22);
  pressExtended(kDown);
  EXPECT_EQ(selected, 22);
  // 22 entries less 21 visible rows leave one step of scrolling.
  EXPECT_EQ(st.topOffset, 1);
}

TEST_F(ScrollMenu, OpeningCorrectsTheSelection) {
  // A selection outside 1 to 30 goes to the first entry, not to the nearest end: 31 becomes 1, not
  // 30.
  const std::pair<int, int> cases[] = {{0, 1}, {31, 1}, {-4, 1}, {7, 7}};
  for (const auto& [given, expected] : cases) {
    selected = static_cast<std::int16_t>(given);
    // With the top line on row 1 and the bottom line on row 22, rows 2 to 21 hold 20 entries.
    open(1, 1, numbered(30), 3, 22);
    EXPECT_EQ(selected, expected) << given;
    EXPECT_EQ(st.topOffset, 0) << given;
    action = MenuAction::Close;
    call();
  }
  // Beyond the first page the selection is shown on the last row.
  selected = 25;
  open(1, 1, numbered(30), 3, 22);
  EXPECT_EQ(st.visibleRows, 20);
  // Entry 25 on the last of 20 rows means that five entries are hidden above.
  EXPECT_EQ(st.topOffset, 5);
  EXPECT_TRUE(highlighted(st.lastRow));
  EXPECT_EQ(shown(st.lastRow), "E25");
}

TEST_F(ScrollMenu, PagingKeepsTheHighlightRowAndStopsAtTheEnds) {
  open(1, 1, numbered(50), 3, 22);  // 20 visible rows
  // Moves the highlight to the third row, so that a page step that loses its row would show.
  pressExtended(kDown);
  pressExtended(kDown);
  ASSERT_EQ(selected, 3);
  pressExtended(kPgUp);  // already at the top
  EXPECT_EQ(selected, 3);
  EXPECT_EQ(st.topOffset, 0);
  struct Step {
    int scan;
    int topOffset;
    int selected;
  };
  // The selection moves by as much as the offset does. The largest offset is 50 - 20 = 30, so the
  // second Page Down moves 10, from 23 to 33, and the third moves nothing. Likewise the second
  // Page Up moves only from 10 to 0.
  const Step steps[] = {{kPgDn, 20, 23}, {kPgDn, 30, 33}, {kPgDn, 30, 33}, {kPgUp, 10, 13},
                        {kPgUp, 0, 3},   {kEnd, 30, 50},  {kHome, 0, 1}};
  for (const auto& s : steps) {
    pressExtended(s.scan);
    EXPECT_EQ(st.topOffset, s.topOffset) << s.scan;
    EXPECT_EQ(selected, s.selected) << s.scan;
    EXPECT_TRUE(highlighted(selected + st.firstRow - st.topOffset - 1)) << s.scan;
  }
  // From entry 1 the two steps give offsets 20 and 30, so the highlight stays on the first row,
  // now entry 31, and does not jump to the last entry.
  pressExtended(kPgDn);
  pressExtended(kPgDn);
  EXPECT_EQ(shown(st.lastRow), "E50");
  EXPECT_EQ(shown(st.firstRow), "E31");
  EXPECT_TRUE(highlighted(st.firstRow));
}

TEST_F(ScrollMenu, ScrollingRewritesCharactersAndLeavesTheBar) {
  open(1, 1, numbered(30), 3, 22);
  // Nineteen steps reach the last row; the twentieth scrolls by one.
  for (int i = 0; i < 20; ++i) pressExtended(kDown);
  EXPECT_EQ(selected, 21);
  EXPECT_EQ(st.topOffset, 1);
  EXPECT_EQ(shown(st.firstRow), "E02");
  EXPECT_EQ(shown(st.lastRow), "E21");
  // Checks every row, because a scroll that carried attributes along would leave a second bar
  // behind.
  for (int r = st.firstRow; r <= st.lastRow; ++r) EXPECT_EQ(highlighted(r), r == st.lastRow) << r;
  pressExtended(kUp);
  EXPECT_EQ(st.topOffset, 1);
  // Eighteen steps bring the highlight from entry 20 to the first row, entry 2; only the
  // nineteenth scrolls back.
  for (int i = 0; i < 19; ++i) pressExtended(kUp);
  EXPECT_EQ(selected, 1);
  EXPECT_EQ(st.topOffset, 0);
  EXPECT_EQ(shown(st.firstRow), "E01");
}

TEST_F(ScrollMenu, EndThenHome) {
  open(1, 1, numbered(30), 3, 22);
  pressExtended(kEnd);
  EXPECT_EQ(st.topOffset, 10);
  EXPECT_EQ(selected, 30);
  pressExtended(kHome);
  EXPECT_EQ(st.topOffset, 0);
  EXPECT_EQ(selected, 1);
}

TEST_F(ScrollMenu, ThumbRunsFromTheFirstToTheLastTrackRow) {
  open(1, 1, numbered(30), 3, 22);
  const int col = st.rightCol;
  // The thumb is drawn in the frame's attribute, which sets it off from the exchanged colours of
  // the track.
  EXPECT_EQ(grid.at(st.firstRow + 1, col), (Cell{8, 0x31}));
  EXPECT_EQ(st.thumbRow, st.firstRow + 1);
  pressExtended(kEnd);
  EXPECT_EQ(st.thumbRow, st.lastRow - 1);
  EXPECT_EQ(grid.at(st.lastRow - 1, col), (Cell{8, 0x31}));
  // The cell the thumb has left must be track again.
  EXPECT_EQ(grid.at(st.firstRow + 1, col), (Cell{178, 0x13}));
  EXPECT_EQ(grid.at(st.firstRow, col).ch, 24);
  EXPECT_EQ(grid.at(st.lastRow, col).ch, 25);
}

// With one or two visible rows there is no track: no thumb, arrows only. With three, the
// thumb stays on the one track row.
TEST_F(ScrollMenu, ShortScrollBarsNeverPutTheThumbOnAnArrowOrTheFrame) {
  for (int visible = 1; visible <= 3; ++visible) {
    selected = 1;
    // The first entry row is 21 and the bottom line lies on the limit, so a limit of 21 + visible
    // leaves just that many rows.
    open(20, 10, numbered(12), 3, 21 + visible);
    ASSERT_TRUE(st.hasScrollBar);
    ASSERT_EQ(st.visibleRows, visible);
    const auto check = [&] {
      // The range takes in the frame rows above and below, where a misplaced thumb could also
      // land.
      for (int r = st.firstRow - 1; r <= st.lastRow + 1; ++r) {
        const bool track = visible >= 3 && r == st.firstRow + 1;
        EXPECT_EQ(grid.at(r, st.rightCol).ch == 8, track) << visible << " row " << r;
      }
    };
    check();
    for (int scan : {kDown, kDown, kPgDn, kEnd, kUp, kPgUp, kHome}) {
      pressExtended(scan);
      check();
    }
    EXPECT_EQ(grid.at(st.firstRow, st.rightCol).ch, 24);
    // A single row has room for the up arrow only.
    if (visible >= 2) {
      EXPECT_EQ(grid.at(st.lastRow, st.rightCol).ch, 25);
    }
    action = MenuAction::Close;
    call();
  }
}

TEST_F(ScrollMenu, FirstCharacterSearchWithTwoPasses) {
  open(1, 1, {"*.*", "apple", "Quince", "quark"}, 6);
  struct Step {
    const char* typed;
    const char* key;
    int selected;
  };
  // From entry 1, q finds 2, then 3, then goes round to 2. Case is ignored, and the key comes back
  // in upper case even when nothing matches, as with Z, which leaves the selection alone.
  const Step steps[] = {{"q", "Q", 2}, {"q", "Q", 3}, {"q", "Q", 2}, {"Z", "Z", 2},
                        {"z", "Z", 2}, {"A", "A", 1}, {"1", "1", 1}, {"a", "A", 1}};
  for (const auto& s : steps) {
    press(s.typed);
    EXPECT_EQ(key, s.key) << s.typed;
    EXPECT_EQ(selected, s.selected) << s.typed;
    EXPECT_TRUE(highlighted(st.firstRow + selected - 1)) << s.typed;
  }
  // From entry 2 the second pass runs from the last entry round to entry 1.
  action = MenuAction::Close;
  call();
  selected = 2;
  open(1, 1, {"*.*", "Apple", "Banana", "Cherry"}, 6);
  press("a");
  EXPECT_EQ(selected, 1);
  // From entry 1 only entries 2 .. itemCount are looked at.
  press("a");
  EXPECT_EQ(selected, 1);
}

TEST_F(ScrollMenu, SearchScrollsTheFoundEntryIntoView) {
  auto entries = numbered(30);
  // Index 30 is the last entry, since index 0 is the placeholder.
  entries[30] = "Z30";
  open(1, 1, entries, 3, 22);
  press("z");
  EXPECT_EQ(selected, 30);
  // An entry found below the window lands on its last row: 30 - 20 = 10.
  EXPECT_EQ(st.topOffset, 10);
  EXPECT_EQ(shown(st.lastRow), "Z30");
  press("e");
  EXPECT_EQ(selected, 1);
  EXPECT_EQ(st.topOffset, 0);
  EXPECT_EQ(shown(st.firstRow), "E01");
}

TEST_F(ScrollMenu, UpAndDownSkipSeparators) {
  open(1, 1, {"*.*", "ONE", "\xC4\xC4\xC4", "TWO", "THREE"}, 5);
  pressExtended(kDown);
  EXPECT_EQ(selected, 3);
  pressExtended(kUp);
  EXPECT_EQ(selected, 1);
  pressExtended(kEnd);
  EXPECT_EQ(selected, 4);
  action = MenuAction::Close;
  call();
  // A list that begins with a separator: Up stops at the first real entry.
  selected = 2;
  open(1, 1, {"*.*", "\xC4\xC4", "A", "B"}, 2);
  // The list fits, yet Up does not wrap to the last entry here as it does in a list without
  // separators.
  pressExtended(kUp);
  EXPECT_EQ(selected, 2);
}

TEST_F(ScrollMenu, EscLeavesTheWindowAndCloseRestoresTheScreenExactly) {
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      // Neighbouring cells differ, so a block restored one cell off would be noticed. The largest
      // character value is 25 * 7 + 80 = 255, which still fits a byte.
      grid.put((r - 1) * 80 + c - 1,
               Cell{static_cast<std::uint8_t>(r * 7 + c), static_cast<std::uint8_t>(r + c)});
    }
  }
  const CellGrid before = grid;
  open(4, 30, numbered(40), 3);
  pressExtended(kPgDn);
  // Hidden on purpose, so that the check after Esc proves that leaving the list turns the cursor
  // on.
  host.console.showCursor(false);
  press("\x1b");
  EXPECT_EQ(action, MenuAction::Finished);
  EXPECT_EQ(key, "\x1b");
  EXPECT_TRUE(grid.cursorVisible());
  // Esc ends the polling but leaves the window standing; only Close removes it.
  EXPECT_EQ(grid.at(4, 30).ch, 201);
  action = MenuAction::Close;
  call();
  EXPECT_EQ(action, MenuAction::Close);
  EXPECT_FALSE(st.windowOpen);
  EXPECT_TRUE(st.savedArea.empty());
  // Stops at the first difference instead of reporting each wrong cell.
  for (int i = 0; i < CellGrid::kCells; ++i) ASSERT_EQ(grid.cell(i), before.cell(i)) << i;
}

TEST_F(ScrollMenu, EnterFinishesAndRedrawShowsNewTexts) {
  open(1, 1, numbered(5), 3);
  pressExtended(kDown);
  press("\r");
  EXPECT_EQ(action, MenuAction::Finished);
  items[2] = "NEW";
  action = MenuAction::Redraw;
  // One Redraw call both repaints the rows and reads a key, then leaves the action at Poll.
  press(" ");
  EXPECT_EQ(action, MenuAction::Poll);
  EXPECT_EQ(key, " ");
  EXPECT_EQ(shown(st.firstRow + 1), "NEW");
  EXPECT_TRUE(highlighted(st.firstRow + 1));
}

TEST_F(ScrollMenu, EmptyListOpensAWindowWithoutEntries) {
  // A list with only the placeholder and one whose entries are empty strings both count as having
  // no entries.
  for (const auto& entries :
       {std::vector<std::string>{"*.*"}, std::vector<std::string>{"*.*", "", ""}}) {
    const CellGrid before = grid;
    open(3, 1, entries, 15);
    EXPECT_EQ(selected, 0);
    EXPECT_EQ(st.itemCount, 0);
    EXPECT_EQ(st.visibleRows, 0);
    EXPECT_EQ(grid.at(3, 1).ch, 201);
    // With no entry rows, the bottom line follows directly below the top line.
    EXPECT_EQ(grid.at(4, 1).ch, 200);
    EXPECT_NE(grid.at(4, 2).attr, colours.highlightAttr);
    for (int scan : {kDown, kUp, kPgDn, kPgUp, kEnd, kHome}) pressExtended(scan);
    press("a");
    EXPECT_EQ(key, "A");
    EXPECT_EQ(selected, 0);
    action = MenuAction::Close;
    call();
    for (int i = 0; i < CellGrid::kCells; ++i) ASSERT_EQ(grid.cell(i), before.cell(i)) << i;
  }
}

// Lists as long as a 16-bit count holds open, page and reach both ends; the window's rows
// were once reckoned in 16 bits and wrapped for the last few thousand counts.
TEST_F(ScrollMenu, ListsUpToTheLargestCountOpenScrollAndReachBothEnds) {
  // 32767 is the largest signed 16-bit value. The vector holds one element more, for the
  // placeholder.
  for (int n : {32764, 32765, 32767}) {
    SCOPED_TRACE(n);
    std::vector<std::string> entries{"*.*"};
    for (int i = 1; i <= n; ++i) entries.push_back("F" + std::to_string(i));
    open(3, 5, entries, 6);
    EXPECT_TRUE(st.hasScrollBar);
    EXPECT_EQ(st.lastRow, 23);
    EXPECT_EQ(st.visibleRows, 20);
    EXPECT_EQ(grid.at(24, 5).ch, 200);  // the bottom frame on the last row above the limit
    EXPECT_EQ(shown(4), "F1    ");
    pressExtended(kEnd);
    EXPECT_EQ(selected, n);
    EXPECT_EQ(shown(23), "F" + std::to_string(n) + std::string(5 - std::to_string(n).size(), ' '));
    EXPECT_TRUE(highlighted(23));
    pressExtended(kDown);
    EXPECT_EQ(selected, n);
    pressExtended(kPgUp);
    // Page Up moves the offset from n - 20 to n - 40, and the selection by the same 20.
    EXPECT_EQ(selected, n - 20);
    pressExtended(kPgDn);
    EXPECT_EQ(selected, n);
    pressExtended(kHome);
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(shown(4), "F1    ");
    action = MenuAction::Close;
    call();
  }
}

TEST_F(ScrollMenu, CallsWithoutAnOpenWindowDoNothing) {
  items = numbered(3);
  const CellGrid before = grid;
  for (MenuAction a : {MenuAction::Redraw, MenuAction::Poll, MenuAction::Close}) {
    action = a;
    call();
    // No poll means that the call returned before it tried to read a key.
    EXPECT_EQ(host.polls, 0);
  }
  for (int i = 0; i < CellGrid::kCells; ++i) ASSERT_EQ(grid.cell(i), before.cell(i)) << i;
}

TEST_F(ScrollMenu, OtherKeysComeBackUntouched) {
  open(1, 1, numbered(5), 3);
  // None of these begins an entry, so the search cannot move the selection.
  for (const std::string& k : {std::string(" "), std::string("\x7f"), std::string("{"),
                               std::string("\x01"), SimHost::extended(59), std::string("")}) {
    press(k);
    EXPECT_EQ(key, k);
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(action, MenuAction::Poll);
  }
}

// Control characters and escape sequences in entries are cells like any other.
TEST_F(ScrollMenu, EntriesWithControlBytesAreShownAsGlyphs) {
  // Built by count, since a string made from a literal would end at the zero byte.
  const std::string nul(1, '\0');
  open(1, 1, {"*.*", "\x1b[2J", "\x07\x08\x09", nul + "\x0a\x0d", "\x9b\xff\x7f"}, 4);
  EXPECT_EQ(shown(2), "\x1b[2J");
  EXPECT_EQ(shown(3), "\x07\x08\x09 ");
  EXPECT_EQ(shown(4), nul + "\x0a\x0d ");
  EXPECT_EQ(shown(5), "\x9b\xff\x7f ");
  EXPECT_EQ(host.bells, 0);
  // Sent to the console as text, the line feed and carriage return would have moved the cursor; it
  // stays on the selected entry's row.
  EXPECT_EQ(grid.cursorRow(), 2);
}

TEST_F(ScrollMenu, DriverStateKeptOnlyWhileAPollRuns) {
  open(1, 1, numbered(3), 3);
  EXPECT_TRUE(st.driverState.empty());  // no mouse
  press("\r");
  EXPECT_TRUE(st.driverState.empty());

  host.mouse.setInstalled(true);
  host.mouse.reset();
  // The simulated driver and the program's own flag are set separately; the first half of the test
  // ran without either.
  sys.mousePresent = 0xFF;
  press(" ");
  EXPECT_TRUE(st.driverState.empty());  // emptied after the key handling
  press("\x1b");
  // Esc returns with the saved state still held, whereas an ordinary key returns with it emptied.
  EXPECT_EQ(st.driverState.size(), MouseDriver::stateSize());  // not after Esc
}

}  // namespace
}  // namespace rm

// SPDX-License-Identifier: MIT
// The list window's mouse handling, driven through scrollMenu polls on the simulated host:
// mouse reports arrive inside each poll's key read and the clock is fixed for each poll, so
// every timing is exact.

#include "upload/list_mouse.h"

#include <gtest/gtest.h>

#include "host/sim/sim_host.h"
#include "support/list_menu_fixture.h"
#include "upload/choose_from_list.h"

namespace rm {
namespace {

const std::string kUp = SimHost::extended(72);
const std::string kDown = SimHost::extended(80);
const std::string kPgUp = SimHost::extended(73);
const std::string kPgDn = SimHost::extended(81);
const std::string kEnter = "\r";
const std::string kEsc = "\x1b";

constexpr int kLeft = 1;
constexpr int kRight = 2;

// A mouse report at a text cell, with the buttons held after it, and wheel notches
// (negative turned up) that come with it.
struct Report {
  int col;
  int row;
  int buttons;
  int wheel = 0;
};

// Seconds since midnight `offset` after `start`, as the clock reads them.
float clockAt(double start, double offset) {
  double t = start + offset;
  if (t >= 86400.0) t -= 86400.0;
  return static_cast<float>(t);
}

class ListMouse : public ListMenuFixture {
 protected:
  std::vector<Report> pending;  // reports that arrive during the next poll

  void SetUp() override {
    host.mouse.setInstalled(true);
    host.mouse.reset();
    sys.mousePresent = 0xFF;
    host.onPoll = [this](SimHost& h) {
      for (const Report& r : pending) {
        h.mouse.report((r.col - 1) * 8, (r.row - 1) * 8, r.buttons);
        h.mouse.turnWheel(r.wheel);
      }
      pending.clear();
    };
  }

  // Opens a window of n entries with its top-left corner at (3, 5): entries from row 4,
  // text from column 7, the right frame or scroll bar in column 11.
  void open(int n, int limit = 0) {
    items = numbered(n);
    bottomLimit = static_cast<std::int16_t>(limit);
    host.console.locate(3, 5);
    action = MenuAction::Open;
    host.now = 50.0f;
    call();
  }
  // One poll at clock time t, with these reports arriving and this key typed; its key.
  std::string poll(float t, std::vector<Report> reports = {}, const std::string& typed = "") {
    host.now = t;
    pending = std::move(reports);
    host.typeKeys({typed});
    action = MenuAction::Poll;
    call();
    return key;
  }
  std::string shown(int row) { return rowText(host.grid, row).substr(6, 3); }
  bool highlighted(int row) { return host.grid.at(row, 6).attr == colours.highlightAttr; }
  // True when the pointer may go anywhere on the 25-row screen.
  bool pointerFree() {
    return host.mouse.minX() == 0 && host.mouse.maxX() == 632 && host.mouse.minY() == 0 &&
           host.mouse.maxY() == 192;
  }
};

TEST_F(ListMouse, VeryShortClickRecordsASingleClickOnTheCurrentSelection) {
  open(5);
  EXPECT_EQ(poll(100.0f, {{7, 8, kLeft}, {7, 8, 0}}), "");
  EXPECT_EQ(selected, 1) << "no poll saw the button down over entry 5";
  EXPECT_TRUE(highlighted(4));
  EXPECT_FLOAT_EQ(st.clickTime, 100.0f);
  EXPECT_EQ(st.selectedAtClick, 1);
  EXPECT_FALSE(st.clickPending);
  EXPECT_TRUE(pointerFree());
}

// Second press on another entry: Enter with the selection set back to the first click's
// entry when the second release comes within 0.5 s of the first, also across midnight.
TEST_F(ListMouse, DoubleClickWhoseSecondPressLandsOnAnotherEntry) {
  struct Case {
    double start;        // clock at the first press
    double secondAfter;  // seconds from the first release to the second release
    bool doubleClick;
  };
  const Case cases[] = {
      {100.0, 0.4, true},     // quick enough
      {100.0, 0.6, false},    // too slow: a new single click
      {86399.7, 0.4, true},   // the clock passes midnight between the clicks
      {86399.7, 0.9, false},  // slow across midnight
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " +" << c.secondAfter);
    selected = 1;
    st = ListMenuState{};
    open(5);
    poll(clockAt(c.start, 0.0), {{7, 6, kLeft}});  // press on entry 3, held
    EXPECT_EQ(selected, 3);
    EXPECT_TRUE(highlighted(6));
    // Confined to the press area: rows 3 .. 9, columns 6 .. 10 (no scroll bar).
    EXPECT_EQ(host.mouse.minX(), 5 * 8);
    EXPECT_EQ(host.mouse.maxX(), 9 * 8);
    EXPECT_EQ(host.mouse.minY(), 2 * 8);
    EXPECT_EQ(host.mouse.maxY(), 8 * 8);
    EXPECT_EQ(poll(clockAt(c.start, 0.05), {{7, 6, 0}}), "");
    EXPECT_TRUE(pointerFree());
    poll(clockAt(c.start, c.secondAfter), {{7, 8, kLeft}});  // entry 5
    EXPECT_EQ(selected, 5);
    EXPECT_EQ(poll(clockAt(c.start, 0.05 + c.secondAfter), {{7, 8, 0}}),
              c.doubleClick ? kEnter : "");
    EXPECT_EQ(selected, c.doubleClick ? 3 : 5);
    EXPECT_EQ(action, c.doubleClick ? MenuAction::Finished : MenuAction::Poll);
    action = MenuAction::Close;
    call();
  }
}

// Held on the down arrow: one step at once, the next at least 0.25 s later, then one per
// poll more than 0.05 s after the previous step; the same over midnight.
TEST_F(ListMouse, HoldingTheDownArrowRepeats) {
  struct Poll {
    double offset;
    bool step;
  };
  const Poll polls[] = {{0.0, true},   {0.1, false}, {0.22, false}, {0.28, true},
                        {0.31, false}, {0.35, true}, {0.45, true}};
  for (double start : {100.0, 86399.75}) {
    SCOPED_TRACE(start);
    selected = 1;
    st = ListMenuState{};
    open(30);  // rows 4 .. 23, 20 visible, the down arrow at (23, 11)
    ASSERT_TRUE(st.hasScrollBar);
    int expected = 19;  // the first step takes the highlight to the last row
    for (const Poll& p : polls) {
      std::vector<Report> reports;
      if (p.offset == 0.0) reports.push_back({11, 23, kLeft});
      EXPECT_EQ(poll(clockAt(start, p.offset), reports), p.step ? kDown : "") << p.offset;
      if (p.step) ++expected;
      EXPECT_EQ(selected, expected) << p.offset;
      EXPECT_EQ(st.topOffset, expected - 20) << p.offset;
      EXPECT_TRUE(highlighted(23)) << p.offset;
    }
    EXPECT_EQ(poll(clockAt(start, 0.5), {{11, 23, 0}}), "");
    EXPECT_TRUE(pointerFree());
    action = MenuAction::Close;
    call();
  }
}

// A press on the track pages only when released, toward the pointer's row at the release.
TEST_F(ListMouse, TrackClickPagesOnReleaseByPointerRow) {
  struct Case {
    int releaseRow;
    std::string key;
  };
  const Case cases[] = {{15, kPgDn}, {5, ""}, {4, kPgUp}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.releaseRow);
    selected = 1;
    open(30);
    ASSERT_EQ(st.thumbRow, 5);
    EXPECT_EQ(poll(100.0f, {{11, 15, kLeft}}), "");
    EXPECT_EQ(poll(100.6f, {{11, c.releaseRow, kLeft}}), "") << "no paging while held";
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(poll(101.0f, {{11, c.releaseRow, 0}}), c.key);
    EXPECT_EQ(st.topOffset, c.key == kPgDn ? 10 : 0);
    EXPECT_FALSE(st.trackPress);
    EXPECT_TRUE(pointerFree());
    action = MenuAction::Close;
    call();
  }
}

TEST_F(ListMouse, DraggingTheThumbScrollsProportionally) {
  open(30);  // track rows 5 .. 22, the thumb on row 5
  poll(100.0f, {{11, 5, kLeft}});
  EXPECT_TRUE(st.thumbDrag);
  // Confined to the track.
  EXPECT_EQ(host.mouse.minX(), 10 * 8);
  EXPECT_EQ(host.mouse.maxX(), 10 * 8);
  EXPECT_EQ(host.mouse.minY(), 4 * 8);
  EXPECT_EQ(host.mouse.maxY(), 21 * 8);

  struct Step {
    int row;  // where the pointer is dragged (row 25 is held back on the last track row)
    int selected;
    int topOffset;
    int thumbRow;
  };
  const Step steps[] = {
      {22, 30, 10, 22},  // last track row: the last entry, the last page
      {25, 30, 10, 22},
      {5, 1, 0, 5},  // first track row: entry 1 on the first row
      {8, 6, 5, 8},  // entry 6 shown on the first row
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.row);
    EXPECT_EQ(poll(100.5f, {{11, s.row, kLeft}}), "");
    EXPECT_EQ(selected, s.selected);
    EXPECT_EQ(st.topOffset, s.topOffset);
    EXPECT_EQ(st.thumbRow, s.thumbRow);
    EXPECT_EQ(host.grid.at(s.thumbRow, 11).ch, 8);
    EXPECT_EQ(shown(4), numbered(30)[static_cast<std::size_t>(s.topOffset + 1)]);
    EXPECT_TRUE(highlighted(s.selected - s.topOffset + 3));
  }
  // The last move arrives with the release: the thumb is not dragged there, and the release
  // below the thumb pages down, the highlight keeping its row.
  EXPECT_EQ(poll(101.0f, {{11, 12, kLeft}, {11, 12, 0}}), kPgDn);
  EXPECT_EQ(st.topOffset, 10);
  EXPECT_EQ(selected, 11);
  EXPECT_TRUE(highlighted(4));
  EXPECT_EQ(st.thumbRow, 11);
  EXPECT_FALSE(st.thumbDrag);
  EXPECT_TRUE(pointerFree());
}

// A press on the thumb, a drag and the release all between two polls: the poll sees the
// press's row, which is the thumb's, so nothing is dragged and nothing pages.
TEST_F(ListMouse, ThumbPressDragAndReleaseInOnePollMoveNothing) {
  open(30);
  ASSERT_EQ(st.thumbRow, 5);
  EXPECT_EQ(poll(100.0f, {{11, 5, kLeft}, {11, 15, kLeft}, {11, 15, 0}}), "");
  EXPECT_EQ(selected, 1);
  EXPECT_EQ(st.topOffset, 0);
  EXPECT_EQ(st.thumbRow, 5);
  EXPECT_FALSE(st.trackPress);
  EXPECT_FALSE(st.thumbDrag);
  EXPECT_TRUE(pointerFree());
}

// The wheel scrolls the view a row a notch, in both directions and no further than the
// ends; the highlight stays on its entry while it is in view and is taken along by the edge
// of the window otherwise. A notch is no press: nothing is clicked or confined.
TEST_F(ListMouse, WheelScrollsTheListARowANotch) {
  struct Step {
    int wheel;
    int topOffset;
    int selected;
  };
  const Step steps[] = {
      {1, 1, 3},     // down a notch: entry 3 stays highlighted
      {2, 3, 4},     // two notches in one poll: entry 3 leaves the view at the top
      {-1, 2, 4},    // up: entry 4 stays
      {-5, 0, 4},    // no further than the first entry
      {20, 10, 11},  // nor beyond the last page
  };
  open(30);  // 20 visible rows from row 4, text in column 7
  poll(99.0f, {}, kDown);
  poll(99.1f, {}, kDown);
  ASSERT_EQ(selected, 3);
  float t = 100.0f;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.wheel);
    EXPECT_EQ(poll(t += 0.1f, {{30, 12, 0, s.wheel}}), "");
    EXPECT_EQ(st.topOffset, s.topOffset);
    EXPECT_EQ(selected, s.selected);
    EXPECT_EQ(shown(4), numbered(30)[static_cast<std::size_t>(s.topOffset + 1)]);
    EXPECT_TRUE(highlighted(s.selected - s.topOffset + 3));
    EXPECT_FALSE(st.clickPending);
    EXPECT_TRUE(pointerFree());
  }
  // From the last entry, three notches up leave it below the window: the last row takes the
  // highlight along.
  poll(t += 0.1f, {}, SimHost::extended(79));
  ASSERT_EQ(selected, 30);
  EXPECT_EQ(poll(t += 0.1f, {{30, 12, 0, -3}}), "");
  EXPECT_EQ(st.topOffset, 7);
  EXPECT_EQ(selected, 27);
  EXPECT_TRUE(highlighted(23));
  action = MenuAction::Close;
  call();

  // A notch that comes with a press outside the window, which goes back to the driver, does
  // not go back with it: it scrolls once.
  selected = 1;
  open(30);
  EXPECT_EQ(poll(t += 0.1f, {{40, 15, kLeft, 1}}), "");
  EXPECT_TRUE(st.pressReturned);
  EXPECT_EQ(st.topOffset, 1);
  EXPECT_EQ(poll(t += 0.1f, {{40, 15, 0}}), "");
  EXPECT_EQ(st.topOffset, 1);
  action = MenuAction::Close;
  call();

  // A list that fits has nothing to scroll.
  selected = 2;
  open(5);
  EXPECT_EQ(poll(t += 0.1f, {{30, 12, 0, 3}}), "");
  EXPECT_EQ(st.topOffset, 0);
  EXPECT_EQ(selected, 2);
}

// Held on a frame line: with a scroll bar the list scrolls that way with auto-repeat;
// without one nothing happens and the release frees the pointer.
TEST_F(ListMouse, HoldingOnAFrameLineScrollsOnlyWithAScrollBar) {
  struct Case {
    int entries;
    int row;          // the line held
    std::string key;  // what each due step gives
    int selectedAfter;
  };
  const Case cases[] = {
      {30, 24, kDown, 4},  // bottom line with a scroll bar: three steps from entry 1
      {30, 3, kUp, 1},     // top line: Up, with nothing above entry 1
      {5, 9, "", 1},       // bottom line without a scroll bar
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.entries << " entries, row " << c.row);
    selected = 1;
    st = ListMenuState{};
    open(c.entries);
    EXPECT_EQ(poll(100.0f, {{7, c.row, kLeft}}), c.key);
    EXPECT_EQ(poll(100.1f), "");
    EXPECT_EQ(poll(100.3f), c.key);
    EXPECT_EQ(poll(100.4f), c.key);
    EXPECT_EQ(selected, c.selectedAfter);
    EXPECT_FALSE(pointerFree());
    EXPECT_EQ(poll(100.5f, {{7, c.row, 0}}), "");
    EXPECT_EQ(selected, c.selectedAfter);
    EXPECT_TRUE(pointerFree());
    action = MenuAction::Close;
    call();
  }
}

// A press outside the press area changes nothing; it goes back to the driver once, so the
// next reading counts it again, and is dropped then.
TEST_F(ListMouse, PressOutsideTheWindowChangesNothingAndIsHandedBackOnce) {
  const Report places[] = {
      {5, 6, kLeft},    // the left frame
      {11, 6, kLeft},   // the right frame of a list without a scroll bar
      {40, 15, kLeft},  // elsewhere on the screen
  };
  for (const Report& at : places) {
    SCOPED_TRACE(testing::Message() << at.col << "," << at.row);
    selected = 2;
    st = ListMenuState{};
    open(5);
    EXPECT_EQ(poll(100.0f, {at}), "");
    EXPECT_TRUE(st.pressReturned);
    MouseDriver next = host.mouse;  // whoever reads the driver next
    EXPECT_EQ(next.buttonPress(0).count, 1) << "the press is counted again";
    EXPECT_TRUE(pointerFree());
    EXPECT_EQ(poll(100.2f, {{at.col, at.row, 0}}), "");
    EXPECT_FALSE(st.pressReturned) << "seen again, it is dropped";
    EXPECT_EQ(host.mouse.buttonPress(0).count, 0);
    EXPECT_EQ(poll(100.4f), "");
    EXPECT_EQ(selected, 2);
    EXPECT_TRUE(highlighted(5));
    EXPECT_FALSE(st.clickPending);
    action = MenuAction::Close;
    call();
  }
}

// Right presses anywhere: two counted within 0.5 s give Esc. Each press is released 0.05 s
// later; across midnight and after the clock was set back the presses still count.
TEST_F(ListMouse, TwoQuickRightPressesGiveEsc) {
  struct Case {
    std::vector<double> presses;  // clock at each press
    std::string lastKey;          // the key of the last press
  };
  const Case cases[] = {
      {{100.0, 100.4}, kEsc},
      {{100.0, 100.6}, ""},
      {{86399.8, 0.1}, kEsc},             // across midnight
      {{86000.0, 10.0, 10.3}, kEsc},      // a press before midnight does not stop later ones
      {{10800.0, 7200.0, 7200.3}, kEsc},  // the clock was set back an hour
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.presses.front() << " .. " << c.presses.back());
    selected = 1;
    st = ListMenuState{};
    open(5);
    for (std::size_t i = 0; i < c.presses.size(); ++i) {
      const std::string k = poll(static_cast<float>(c.presses[i]), {{60, 20, kRight}});
      EXPECT_EQ(k, i + 1 == c.presses.size() ? c.lastKey : "") << i;
      poll(clockAt(c.presses[i], 0.05), {{60, 20, 0}});
    }
    action = MenuAction::Close;
    call();
  }
}

TEST_F(ListMouse, ARightPressHeldDownCountsOnce) {
  open(5);
  EXPECT_EQ(poll(100.0f, {{60, 20, kRight}}), "");
  EXPECT_EQ(poll(100.1f), "");
  EXPECT_EQ(poll(100.2f, {{61, 20, kRight}}), "");
  EXPECT_EQ(poll(100.3f), "");
  EXPECT_EQ(poll(100.35f, {{61, 20, 0}}), "");
  EXPECT_EQ(poll(100.4f, {{61, 20, kRight}}), kEsc);
}

// Fewer than three visible rows leave no track: the arrows still step. With three, the one
// track row holds the thumb, which neither drags nor pages.
TEST_F(ListMouse, ShortScrollBars) {
  struct Case {
    int limit;    // bottom line's row: the window shows limit - 4 rows
    int row;      // row of the press in the scroll-bar column
    int dragRow;  // where the pointer goes with the button held
    std::string key;
  };
  const Case cases[] = {
      {6, 5, 5, kDown},  // two rows: the down arrow
      {6, 4, 4, kUp},    // two rows: the up arrow
      {5, 4, 4, kUp},    // one row: its cell is the up arrow
      {7, 6, 6, kDown},  // three rows: the down arrow
      {7, 5, 6, ""},     // three rows: the thumb on the one track row, held there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.limit << " row " << c.row);
    selected = 2;
    st = ListMenuState{};
    open(10, c.limit);
    ASSERT_TRUE(st.hasScrollBar);
    EXPECT_EQ(poll(100.0f, {{11, c.row, kLeft}}), c.key);
    EXPECT_EQ(poll(100.5f, {{11, c.dragRow, kLeft}}), c.key);
    EXPECT_EQ(poll(101.0f, {{11, c.row, 0}}), "");
    if (c.key.empty()) {
      EXPECT_EQ(selected, 2) << "the thumb stays";
    }
    EXPECT_TRUE(pointerFree());
    action = MenuAction::Close;
    call();
  }
}

TEST_F(ListMouse, WithoutAMouseDriverTheKeyboardAloneWorks) {
  host.mouse.setInstalled(false);
  sys.mousePresent = 0;
  open(30);
  EXPECT_EQ(poll(100.0f, {{7, 8, kLeft}}, kDown), kDown);
  EXPECT_EQ(selected, 2);
  EXPECT_EQ(poll(100.1f, {{7, 8, 0}}), "");
  EXPECT_EQ(poll(100.2f, {{11, 23, kLeft}}), "");
  EXPECT_EQ(poll(100.3f, {{11, 23, 0}}, kEnter), kEnter);
  EXPECT_EQ(selected, 2);
  EXPECT_TRUE(st.driverState.empty());
  EXPECT_FALSE(st.pressInside);
}

TEST_F(ListMouse, ChooserToggleByDoubleClickIsOnTheEntryOfTheFirstClick) {
  Program program{host};
  program.colours = colours;
  program.sys.mousePresent = 0xFF;
  std::vector<std::string> fileNames = {"C:\\UP\\*.*"};
  for (const char* n : {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP"}) {
    fileNames.push_back(n + std::string(15 - std::string(n).size(), ' '));
  }
  std::vector<std::int16_t> chosenIndexes(5, 0);
  std::int16_t chosenCount = 0;
  // The window at (3, 1): B.ZIP on row 5, D.ZIP on row 7, text from column 3.
  const std::vector<std::pair<float, Report>> script = {
      {100.0f, {3, 5, kLeft}}, {100.1f, {3, 5, 0}}, {100.2f, {3, 7, kLeft}}, {100.3f, {3, 7, 0}}};
  host.onPoll = [&](SimHost& h) {
    const auto i = static_cast<std::size_t>(h.polls - 2);  // poll 1 opens the window
    if (i >= script.size()) return;
    h.now = script[i].first;
    const Report& r = script[i].second;
    h.mouse.report((r.col - 1) * 8, (r.row - 1) * 8, r.buttons);
  };
  host.typeKeys({"", "", "", "", "", kEsc});
  host.console.locate(3, 1);
  chooseFromList(program, fileNames, chosenIndexes, chosenCount, colours, false, "C:\\RM", key,
                 nullptr);
  EXPECT_EQ(chosenCount, 1);
  EXPECT_EQ(chosenIndexes[1], 2);
  EXPECT_EQ(fileNames[2], "B.ZIP");
}

}  // namespace
}  // namespace rm

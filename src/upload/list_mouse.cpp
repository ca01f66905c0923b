// SPDX-License-Identifier: MIT
#include "upload/list_mouse.h"

#include <algorithm>

#include "host/base/int16.h"
#include "host/base/scan_codes.h"
#include "screen/mouse_services.h"
#include "upload/list_window.h"

// Cases the poll settles in its own way:
//
// - The clock is seconds since midnight. Every time comparison goes through secondsSince,
//   which takes a stored time that lies more than a second after now as one from the day
//   before. So a double click or a right double press across midnight still counts, an
//   auto-repeat running over midnight keeps its pace (neither stalling until the clock
//   catches up nor firing at every poll), and after the clock is set back (a summer time
//   change) the stored times simply count as long past: right presses still count and no
//   false double click appears. The lead of up to 0.2 s that the repeat time base has over
//   the clock at a press stays a lead.
// - The wheel, which the design does not know, is read at every poll before the buttons:
//   each notch scrolls the view by an entry (scrollByWheel).
// - A scroll bar with fewer than three visible rows has no track and no thumb (the arrows
//   still work; with a single row its one cell is the up arrow). With exactly three rows the
//   one track row holds the thumb for good: it cannot be dragged, and a press on it pages
//   nothing on release.

namespace rm {

namespace {

// Button bits of the driver.
constexpr int kLeftButton = 1;
constexpr int kRightButton = 2;

// Keys made here: Up, Down, PgUp, PgDn (character 0 and the scan code), Enter and Esc.
const std::string kUpKey = extendedKey(scan::kUp);
const std::string kDownKey = extendedKey(scan::kDown);
const std::string kPgUpKey = extendedKey(scan::kPgUp);
const std::string kPgDnKey = extendedKey(scan::kPgDn);
const std::string kEnterKey{"\r"};
const std::string kEscKey{"\x1b"};

// Timings, in seconds.
constexpr double kDoublePress = 0.5;      // two right presses, or a click after a single click
constexpr double kRepeatStep = 0.05;      // between two auto-repeat steps
constexpr float kFirstRepeatLead = 0.2f;  // added at the press: the second step waits 0.25 s

// Horizontal driver units per text column.
constexpr int kColumnUnits = 8;

// Seconds in a day, and how far ahead of the clock a stored time may lie and still be taken
// as a time of today (the repeat time base runs up to 0.2 s ahead).
constexpr double kDay = 86400.0;
constexpr double kMostAhead = 1.0;

// Seconds from `then` to `now`, both seconds since midnight. A time that lies more than a
// second after `now` was taken before the clock went back (past midnight, or set back), so it
// counts as a day earlier.
double secondsSince(float now, float then) {
  double d = static_cast<double>(now) - static_cast<double>(then);
  if (d < -kMostAhead) d += kDay;
  return d;
}

// True when time `a` is later than time `b`, both seen from the clock's reading now.
bool laterThan(float now, float a, float b) { return secondsSince(now, a) < secondsSince(now, b); }

// Sizes the state buffer when it is empty and saves the driver's state into it.
void saveDriverState(System& sys, ListMenuState& st) {
  if (st.driverState.empty()) {
    MouseRegisters size{mousefn::kStateSize, 0, 0, 0};
    mouseCall(sys, size);
    if (size.bx > 0) st.driverState.resize(static_cast<std::size_t>(size.bx));
  }
  if (st.driverState.empty()) return;
  MouseRegisters save{mousefn::kSaveState, 0, 0, 0};
  mouseCall(sys, save, st.driverState);
}

// Reads the buttons, left presses, and the pointer's cell (that of the last press when
// there was one, else the current one).
void readPointer(System& sys, ListMenuState& st) {
  const ButtonPress press = getButtonPress(sys, 1);
  st.buttonState = press.state;
  st.pressCount = press.pressCount;
  int x = press.x;
  int y = press.y;
  if (st.pressCount == 0) {
    const MouseState now = getMouseState(sys);
    x = now.x;
    y = now.y;
  }
  st.mouseRow = to16(y / st.mouseRowDivisor + 1);
  st.mouseCol = to16(x / kColumnUnits + 1);
}

// Right edge of the press area: the scroll bar belongs to it, a plain right frame does not.
int pressAreaRight(const ListMenuState& st) {
  return st.hasScrollBar ? st.rightCol : st.rightCol - 1;
}

// True when the pointer lies in the press area: the window's rows with its top and bottom
// lines, between the left frame and the right edge of the press area.
bool inPressArea(const ListMenuState& st) {
  return st.mouseRow >= st.firstRow - 1 && st.mouseRow <= st.lastRow + 1 &&
         st.mouseCol >= st.leftCol + 1 && st.mouseCol <= pressAreaRight(st);
}

// Lets the pointer go anywhere on the screen again.
void freePointer(System& sys, const ListMenuState& st) {
  setMouseArea(sys, 1, 1, st.screenRows, 80);
}

// A press outside the press area goes back to the driver once, so that whoever reads
// the mouse next counts it again; the second time it is dropped.
void handBackPress(System& sys, ListMenuState& st) {
  if (st.pressReturned) {
    st.pressReturned = false;
    return;
  }
  if (st.driverState.empty()) return;
  MouseRegisters restore{mousefn::kRestoreState, 0, 0, 0};
  mouseCall(sys, restore, st.driverState);
  st.pressReturned = true;
  st.pressCount = 0;
}

// True when an auto-repeat step is due; it then sets the time base for the next step: now,
// or a little later at the press, so the second step comes at least 0.25 s after the first.
bool repeatDue(System& sys, ListMenuState& st) {
  const float now = sys.host.clock();
  if (!(secondsSince(now, st.repeatTime) > kRepeatStep)) return false;
  st.repeatTime = st.pressCount > 0 ? now + kFirstRepeatLead : now;
  return true;
}

// The thumb follows the pointer's row over the track: the entry at that point of the list is
// selected and shown on the first row, or the last page is shown.
void dragThumb(System& sys, ListMenuState& st, const std::vector<std::string>& items,
               std::int16_t& selected, const ColourScheme& colours) {
  if (st.visibleRows <= 3) return;  // one track row at most: nowhere to drag to
  const int r = std::clamp<int>(st.mouseRow, st.firstRow + 1, st.lastRow - 1);
  const double along =
      static_cast<double>(st.itemCount - 1) * (r - st.firstRow - 1) / (st.visibleRows - 3);
  selected = to16(static_cast<int>(along) + 1);
  int top = selected - 1;
  if (top + st.visibleRows > st.itemCount) top = st.itemCount - st.visibleRows;
  st.topOffset = to16(top);
  redrawItems(sys, st, items, selected);
  moveHighlight(sys, st, selected, colours);
}

// A press on the track pages toward the pointer when it is released; a press on
// the thumb drags it until then.
void trackOrThumb(System& sys, ListMenuState& st, const std::vector<std::string>& items,
                  std::int16_t& selected, std::string& key, const ColourScheme& colours) {
  if (st.buttonState != 0) {
    if (st.thumbDrag && st.mouseRow != st.lastMouseRow) {
      dragThumb(sys, st, items, selected, colours);
    }
    return;
  }
  // The release: the pointer's row against the thumb's decides, also when the last move
  // came with it in the same poll (the thumb is not dragged there first).
  if (st.thumbRow < st.mouseRow) {
    key = kPgDnKey;
  } else if (st.thumbRow > st.mouseRow) {
    key = kPgUpKey;
  }
  st.trackPress = false;
  st.thumbDrag = false;
  st.clickPending = false;
  freePointer(sys, st);
}

// A button held on an arrow steps the list: the first step takes the highlight to
// the first (last) visible entry, every further one scrolls by an entry.
void arrowStep(System& sys, ListMenuState& st, std::int16_t& selected, std::string& key) {
  if (!repeatDue(sys, st)) return;
  if (st.mouseRow == st.firstRow) {
    if (selected > st.topOffset + 1) selected = to16(st.topOffset + 2);
    key = kUpKey;
  } else if (st.mouseRow == st.lastRow) {
    if (selected < st.topOffset + st.visibleRows - 1)
      selected = to16(st.topOffset + st.visibleRows - 1);
    key = kDownKey;
  }
}

// The release of a press that began in the window; over an entry it is a single
// click, or a double click (Enter on the entry of the first click) soon after one.
void releaseClick(System& sys, ListMenuState& st, std::int16_t& selected, std::string& key) {
  if (st.mouseRow >= st.firstRow && st.mouseRow <= st.lastRow && st.mouseCol > st.leftCol &&
      st.mouseCol < st.rightCol) {
    const float now = sys.host.clock();
    if (secondsSince(now, st.clickTime) < kDoublePress) {
      key = kEnterKey;
      selected = st.selectedAtClick;
    } else {
      st.clickTime = now;
      st.selectedAtClick = selected;
    }
  }
  st.clickPending = false;
  freePointer(sys, st);
}

// What the pointer and buttons do to the window after a press inside it.
void windowHandling(System& sys, ListMenuState& st, const std::vector<std::string>& items,
                    std::int16_t& selected, std::string& key, const ColourScheme& colours) {
  const bool pressed = st.pressCount > 0;
  const bool anyButton = st.buttonState != 0;
  if (pressed) st.clickPending = true;

  // A press on the track (the thumb included) starts a track press; on the thumb a drag.
  if (st.hasScrollBar && pressed && st.mouseCol == st.rightCol && st.firstRow < st.mouseRow &&
      st.mouseRow < st.lastRow) {
    if (st.mouseRow == st.thumbRow) {
      st.thumbDrag = true;
      setMouseArea(sys, st.firstRow + 1, st.mouseCol, st.lastRow - 1, st.mouseCol);
    }
    st.trackPress = true;
  }

  const bool onEntryRow = st.mouseRow >= st.firstRow && st.mouseRow <= st.lastRow;
  const bool onFrameLine = st.mouseRow < st.firstRow || st.mouseRow > st.lastRow;
  const bool moved = st.mouseRow != st.lastMouseRow || st.mouseCol != st.lastMouseCol;
  if (st.trackPress) {
    trackOrThumb(sys, st, items, selected, key, colours);
  } else if (st.mouseCol == st.rightCol && anyButton && st.hasScrollBar) {
    arrowStep(sys, st, selected, key);
  } else if (st.buttonState == kLeftButton && onFrameLine && st.hasScrollBar) {
    // Held on the top or bottom line: the list scrolls that way.
    if (repeatDue(sys, st)) key = st.mouseRow < st.firstRow ? kUpKey : kDownKey;
  } else if (anyButton && (moved || pressed) && onEntryRow) {
    // The entry under the pointer, unless it is a separator.
    const int e = st.mouseRow - st.firstRow + st.topOffset + 1;
    if (e >= 1 && e <= st.itemCount && !isSeparator(items, e)) {
      selected = to16(e);
      moveHighlight(sys, st, selected, colours);
    }
  } else if (!anyButton && st.clickPending) {
    releaseClick(sys, st, selected, key);
  }
  st.lastMouseRow = st.mouseRow;
  st.lastMouseCol = st.mouseCol;
}

// The wheel scrolls the list a row a notch. The highlight stays on its entry while that is
// in view and is taken along by the window's edge when it would leave it (never onto a
// separator). A list that fits has nothing to scroll.
void scrollByWheel(System& sys, ListMenuState& st, ListMenuCall& call,
                   const ColourScheme& colours) {
  const int notches = getWheelMovement(sys);
  if (notches == 0 || !st.hasScrollBar || st.visibleRows <= 0) return;
  const int top = std::clamp(st.topOffset + notches, 0, std::max(st.itemCount - st.visibleRows, 0));
  if (top == st.topOffset) return;
  st.topOffset = to16(top);
  const int last = top + st.visibleRows;
  int e = std::clamp<int>(call.selected, top + 1, last);
  const int inward = e > call.selected ? 1 : -1;
  while (isSeparator(call.items, e) && e + inward > top && e + inward <= last) e += inward;
  call.selected = to16(e);
  redrawItems(sys, st, call.items, call.selected);
  moveHighlight(sys, st, call.selected, colours);
}

}  // namespace

void handleListMouse(System& sys, ListMenuState& st, ListMenuCall& call,
                     const ColourScheme& colours) {
  saveDriverState(sys, st);
  scrollByWheel(sys, st, call, colours);
  readPointer(sys, st);

  // A left press inside the press area confines the pointer to it until the release.
  if (st.pressCount > 0) {
    st.pressInside = false;
    if (inPressArea(st)) {
      setMouseArea(sys, st.firstRow - 1, st.leftCol + 1, st.lastRow + 1, pressAreaRight(st));
      st.pressInside = true;
    }
  }
  if (st.buttonState == 0) st.rightIdleTime = sys.host.clock();

  // A right press counts once, when the button has been seen up since the last counted one;
  // two counted presses close together are Esc.
  if ((st.buttonState & kRightButton) != 0) {
    const float now = sys.host.clock();
    if (laterThan(now, st.rightIdleTime, st.rightPressTime)) {
      const float previous = st.rightPressTime;
      st.rightPressTime = now;
      if (secondsSince(now, previous) < kDoublePress) call.key = kEscKey;
      return;
    }
  }

  if (st.pressCount > 0 && !st.pressInside) {
    handBackPress(sys, st);
    return;
  }
  if (st.pressInside) windowHandling(sys, st, call.items, call.selected, call.key, colours);
}

}  // namespace rm

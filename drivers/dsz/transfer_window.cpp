// SPDX-License-Identifier: MIT
#include "dsz/transfer_window.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <optional>

#include "dsz/display_text.h"
#include "dsz/transfer_report.h"
#include "host/terminal/term_caps.h"

namespace dsz {

namespace {

// Code page 437 frame characters.
constexpr std::uint8_t kTopLeft = 201, kTopRight = 187, kBottomLeft = 200, kBottomRight = 188;
constexpr std::uint8_t kDoubleBar = 205, kDoubleSide = 186;
constexpr std::uint8_t kTeeLeft = 199, kTeeRight = 182, kSingleBar = 196;
constexpr std::uint8_t kFullBlock = 219, kLightShade = 176;

constexpr int kRows = rm::CellGrid::kRows;
constexpr int kCols = rm::CellGrid::kCols;
constexpr int kLabelCol = 4;   // where the labels begin
constexpr int kValueCol = 15;  // where their values begin
constexpr int kRightCol = 44;  // the second column of labels
constexpr int kBarWidth = 60;
constexpr int kFirstListRow = 18;  // the files that have ended, newest last
constexpr int kLastListRow = 23;
constexpr std::size_t kContinuationIndent = 4;  // a result line's second row

// Writes text (CP437) at a row and column, cut at `width` cells (at the inner edge of the
// frame when none is given).
void put(rm::CellGrid& grid, int row, int col, const std::string& text, int width = 0) {
  const int room = width > 0 ? width : kCols - col;
  const int n = std::min(static_cast<int>(text.size()), room);
  for (int i = 0; i < n; ++i) {
    grid.put(
        (row - 1) * kCols + col - 1 + i,
        rm::Cell{static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]), kTransferColours});
  }
}

// Where a row of the window stands on a screen of `rows` rows: on one of 24 the blank row
// under the title's line is left out and the rows below it move up, so that the window
// ends on the last row the terminal shows.
struct Layout {
  int rows = kRows;
  int operator()(int row) const { return rows < kRows && row > 4 ? row - 1 : row; }
};

// The frame: double lines round the screen, a single line under the title and above the
// list of files.
void drawFrame(rm::CellGrid& grid, Layout at) {
  grid.fill(rm::Cell{' ', kTransferColours});
  const auto cell = [](std::uint8_t ch) { return rm::Cell{ch, kTransferColours}; };
  const int bottom = at(kRows);
  for (int col = 2; col < kCols; ++col) {
    grid.put(col - 1, cell(kDoubleBar));
    grid.put((bottom - 1) * kCols + col - 1, cell(kDoubleBar));
    grid.put(2 * kCols + col - 1, cell(kSingleBar));
    grid.put((at(kFirstListRow - 1) - 1) * kCols + col - 1, cell(kSingleBar));
  }
  for (int row = 2; row < bottom; ++row) {
    grid.put((row - 1) * kCols, cell(kDoubleSide));
    grid.put((row - 1) * kCols + kCols - 1, cell(kDoubleSide));
  }
  grid.put(0, cell(kTopLeft));
  grid.put(kCols - 1, cell(kTopRight));
  grid.put((bottom - 1) * kCols, cell(kBottomLeft));
  grid.put(bottom * kCols - 1, cell(kBottomRight));
  for (int row : {3, at(kFirstListRow - 1)}) {
    grid.put((row - 1) * kCols, cell(kTeeLeft));
    grid.put((row - 1) * kCols + kCols - 1, cell(kTeeRight));
  }
}

// Text centred in the row between the frame's sides.
void putCentred(rm::CellGrid& grid, int row, const std::string& text) {
  const int inner = kCols - 2;
  const int n = std::min(static_cast<int>(text.size()), inner);
  put(grid, row, 2 + (inner - n) / 2, text.substr(0, static_cast<std::size_t>(n)), n);
}

// The bar for a share from 0 to 1, and the percentage after it.
void drawBar(rm::CellGrid& grid, int row, double share) {
  share = std::clamp(share, 0.0, 1.0);
  const int filled = static_cast<int>(std::floor(share * kBarWidth));
  std::string bar(static_cast<std::size_t>(kBarWidth), static_cast<char>(kLightShade));
  std::fill_n(bar.begin(), filled, static_cast<char>(kFullBlock));
  put(grid, row, kLabelCol, bar);
  const int percent = static_cast<int>(std::floor(share * 100));
  std::string text = std::to_string(percent) + "%";
  text.insert(0, 4 - std::min<std::size_t>(text.size(), 4), ' ');
  put(grid, row, kLabelCol + kBarWidth + 2, text);
}

// The file shown: the one under way, else the one that ended last; -1 when none has begun
// (a send's files wait for the far end to answer).
int shownFile(const TransferProgress& progress) {
  if (progress.current() >= 0) return progress.current();
  if (progress.endedOrder().empty()) return -1;
  return static_cast<int>(progress.endedOrder().back());
}

}  // namespace

void drawTransferWindow(rm::CellGrid& grid, const WindowFacts& facts,
                        const TransferProgress& progress, double now, int rows) {
  const Layout at{rows};
  drawFrame(grid, at);
  grid.setCursorVisible(false);
  std::string title = "dsz  " + facts.title + "  COM" + std::to_string(facts.port);
  if (facts.lineSpeed > 0) title += " at " + std::to_string(facts.lineSpeed) + " bps";
  putCentred(grid, 2, title);

  const int index = shownFile(progress);
  const std::optional<FileResult> shown =
      index >= 0 ? std::optional(progress.files()[static_cast<std::size_t>(index)]) : std::nullopt;
  const FileResult* file = shown ? &*shown : nullptr;
  put(grid, at(5), kLabelCol, "File");
  put(grid, at(6), kLabelCol, "Size");
  put(grid, at(7), kLabelCol, "Bytes");
  put(grid, at(11), kLabelCol, "Speed");
  put(grid, at(12), kLabelCol, "Errors");
  put(grid, at(11), kRightCol, "Elapsed");
  put(grid, at(12), kRightCol, "Left");
  put(grid, at(14), kLabelCol, "Message");
  if (file == nullptr) {
    put(grid, at(5), kValueCol, "waiting for the far end");
  } else {
    put(grid, at(5), kValueCol, displayText(file->dosName), kRightCol - kValueCol - 1);
    std::string count = "file " + std::to_string(index + 1);
    if (progress.countKnown()) count += " of " + std::to_string(progress.fileCount());
    put(grid, at(5), kRightCol, count);
  }
  const bool running = file != nullptr && progress.current() == index;
  const double seconds = running ? progress.fileSeconds(static_cast<std::size_t>(index), now)
                                 : (file != nullptr ? file->seconds : 0);
  if (file != nullptr) {
    put(grid, at(6), kValueCol,
        file->size > 0 ? std::to_string(file->size) + " bytes" : "not known");
    put(grid, at(7), kValueCol, std::to_string(file->bytes) + " bytes");
    FileResult timed = *file;
    timed.seconds = seconds;
    const std::uint64_t cps =
        seconds > 0.5 || !running ? charsPerSecond(timed, facts.lineSpeed) : 0;
    put(grid, at(11), kValueCol, std::to_string(cps) + " cps");
    put(grid, at(12), kValueCol, std::to_string(file->errors));
    put(grid, at(11), kRightCol + 10, clockText(seconds));
    std::string left = "--:--";
    if (running && cps > 0 && file->size >= file->bytes) {
      left = clockText(static_cast<double>(file->size - file->bytes) / static_cast<double>(cps));
    } else if (!running) {
      left = clockText(0);
    }
    put(grid, at(12), kRightCol + 10, left);
  }
  double share = 0;
  if (file != nullptr && file->size > 0) {
    share = static_cast<double>(file->bytes) / static_cast<double>(file->size);
  } else if (file != nullptr && !running) {
    share = 1;
  }
  drawBar(grid, at(9), share);
  put(grid, at(14), kValueCol, displayText(progress.lastMessage()));
  int row = 15;
  for (auto n = facts.notices.begin(); n != facts.notices.end() && row <= 16; ++n, ++row) {
    put(grid, at(row), kLabelCol, displayText(*n));
  }

  // The files that have ended, the newest at the bottom.
  const std::deque<std::uint32_t>& ended = progress.endedOrder();
  const std::size_t room = kLastListRow - kFirstListRow + 1;
  row = kFirstListRow;
  for (std::size_t i = ended.size() > room ? ended.size() - room : 0; i < ended.size();
       ++i, ++row) {
    const FileResult done = progress.files()[ended[i]];
    put(grid, at(row), 3,
        resultLine(done, progress.direction(), progress.protocol(), facts.lineSpeed), kCols - 4);
  }
  putCentred(grid, at(24), "Ctrl+C cancels the transfer");
}

void drawResultScreen(rm::CellGrid& grid, const std::vector<std::string>& lines) {
  grid.fill(rm::Cell{' ', kTransferColours});
  int row = 1;
  const auto nextRow = [&] {
    if (++row > kRows) {
      grid.scrollUp(kTransferColours);
      row = kRows;
    }
  };
  for (const std::string& line : lines) {
    std::string rest = line;
    for (;;) {
      if (static_cast<int>(rest.size()) <= kCols) {
        put(grid, row, 1, rest, kCols);
        nextRow();
        break;
      }
      // A line too long for the row goes on in the next, broken at a blank where it has one.
      std::size_t cut = rest.rfind(' ', kCols);
      if (cut == std::string::npos || cut == 0) cut = kCols;
      put(grid, row, 1, rest.substr(0, cut), kCols);
      nextRow();
      rest = std::string(kContinuationIndent, ' ') + rest.substr(rest[cut] == ' ' ? cut + 1 : cut);
    }
  }
  grid.setCursor(row, 1);
  grid.setCursorVisible(true);
}

std::unique_ptr<TerminalWindow> TerminalWindow::open(int fd) {
  if (::isatty(fd) != 1) return nullptr;
  std::string why;
  if (!rm::setUpTerminfo(fd, why)) return nullptr;
  rm::TermCaps caps = rm::loadTermCaps();
  if (caps.cup.empty()) return nullptr;
  // dsz draws on the terminal in the mode it was given, where a line feed is not a plain move.
  if (rm::outputAddsCarriageReturn(fd)) rm::dropLineFeedMoves(caps);
  std::unique_ptr<TerminalWindow> window(new TerminalWindow(fd, std::move(caps)));
  window->resized();
  return window;
}

TerminalWindow::TerminalWindow(int fd, rm::TermCaps caps) : fd_(fd), renderer_(std::move(caps)) {
  renderer_.setNoticeHint("Ctrl+C cancels the transfer.");
}

TerminalWindow::~TerminalWindow() {
  if (!released_) release(lastGrid_);
}

void TerminalWindow::resized() {
  winsize ws{};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    renderer_.setSize(ws.ws_row, ws.ws_col);
  } else {
    renderer_.setSize(kRows, kCols);
  }
}

void TerminalWindow::show(const rm::CellGrid& grid) {
  std::string out;
  renderer_.flush(grid, noMouse_, out);
  send(out);
  lastGrid_ = grid;
  released_ = false;
}

void TerminalWindow::release(const rm::CellGrid& grid) {
  std::string out;
  renderer_.release(grid, out);
  send(out);
  released_ = true;
}

void TerminalWindow::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that has gone takes nothing more
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace dsz

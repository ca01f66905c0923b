// SPDX-License-Identifier: MIT
#include "dsz/transfer_view.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "dsz/display_text.h"
#include "dsz/transfer_report.h"

namespace dsz {

namespace {

// Writes a CP437 line to `fd` as UTF-8 glyphs with a line end.
void writeLine(int fd, const std::string& cp437) {
  const std::string bytes = glyphText(cp437) + "\n";
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The window: redrawn at most four times a second, the result lines at the end.
class WindowView : public TransferView {
 public:
  WindowView(std::unique_ptr<TerminalWindow> window, WindowFacts facts)
      : window_(std::move(window)), facts_(std::move(facts)) {}

  void notice(const std::string& line) override { facts_.notices.push_back(line); }

  void retitle(const std::string& title) override { facts_.title = title; }

  void update(const TransferProgress& progress, double now) override {
    if (drawn_ && now < nextDraw_) return;
    drawTransferWindow(grid_, facts_, progress, now, window_->shownRows());
    window_->show(grid_);
    drawn_ = true;
    nextDraw_ = now + kRedrawSeconds;
  }

  void resized() override {
    window_->resized();
    drawn_ = false;  // the next update draws at once
  }

  void finish(const TransferProgress& progress, const std::vector<std::string>& closing) override {
    std::vector<std::string> lines = facts_.notices;
    // Each line takes a row at least: of a big batch only the files of the last screen can
    // be seen once it has scrolled, so only their lines are made.
    const FileRecords& files = progress.files();
    const std::size_t shown = std::min<std::size_t>(files.size(), rm::CellGrid::kRows);
    for (auto file = files.end() - static_cast<std::ptrdiff_t>(shown); file != files.end();
         ++file) {
      lines.push_back(
          resultLine(*file, progress.direction(), progress.protocol(), facts_.lineSpeed));
    }
    lines.insert(lines.end(), closing.begin(), closing.end());
    drawResultScreen(grid_, lines);
    // Repainted whole, so that each line reaches the terminal as it reads.
    window_->forget();
    window_->show(grid_);
    window_->release(grid_);
  }

 private:
  std::unique_ptr<TerminalWindow> window_;
  WindowFacts facts_;
  rm::CellGrid grid_;
  bool drawn_ = false;
  double nextDraw_ = 0;
};

// Plain lines: dsz's notices at once, one result line per file when the transfer is over
// (only then is it settled what became of each).
class PlainView : public TransferView {
 public:
  PlainView(int fd, const WindowFacts& facts) : fd_(fd), lineSpeed_(facts.lineSpeed) {
    for (const std::string& line : facts.notices) writeLine(fd_, line);
  }

  void notice(const std::string& line) override { writeLine(fd_, line); }

  void update(const TransferProgress&, double) override {}

  void finish(const TransferProgress& progress, const std::vector<std::string>& closing) override {
    for (const FileResult& file : progress.files()) {
      writeLine(fd_, resultLine(file, progress.direction(), progress.protocol(), lineSpeed_));
    }
    for (const std::string& line : closing) writeLine(fd_, line);
  }

 private:
  int fd_;
  long lineSpeed_;
};

}  // namespace

std::unique_ptr<TransferView> makeTransferView(int fd, WindowFacts facts) {
  if (auto window = TerminalWindow::open(fd)) {
    return std::make_unique<WindowView>(std::move(window), std::move(facts));
  }
  return std::make_unique<PlainView>(fd, facts);
}

}  // namespace dsz

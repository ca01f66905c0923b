// SPDX-License-Identifier: MIT
#pragma once
// How a transfer is shown: dsz's window on a terminal, or one plain line per file where its
// output is no terminal (a log file, a pipe).

#include <memory>
#include <string>
#include <vector>

#include "dsz/transfer_progress.h"
#include "dsz/transfer_window.h"

namespace dsz {

class TransferView {
 public:
  virtual ~TransferView() = default;
  // Shows a line of dsz's own (CP437).
  virtual void notice(const std::string& line) = 0;
  // Names the transfer anew (the protocol that really carries it).
  virtual void retitle(const std::string& title) { (void)title; }
  // Shows the transfer as it stands; called at least four times a second while it runs.
  virtual void update(const TransferProgress& progress, double now) = 0;
  // The terminal's size changed.
  virtual void resized() {}
  // Shows what became of every file, then the closing lines (CP437), and gives the terminal
  // back; the lines stay on the screen.
  virtual void finish(const TransferProgress& progress,
                      const std::vector<std::string>& closing) = 0;
};

// The window on `fd` when it is a terminal that terminfo knows, plain lines on it otherwise.
std::unique_ptr<TransferView> makeTransferView(int fd, WindowFacts facts);

// Seconds between two redraws of the window at the most.
constexpr double kRedrawSeconds = 0.25;

}  // namespace dsz

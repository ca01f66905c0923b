// SPDX-License-Identifier: MIT
#include "upload/long_name_row.h"

#include "host/base/cp437.h"
#include "screen/video_services.h"
#include "upload/long_names.h"

namespace rm {

namespace {

constexpr std::string_view kCut = "...";

}  // namespace

// The text comes back whole when it fits; otherwise the result is exactly width characters long,
// dots included.
std::string shortenedInTheMiddle(const std::string& text, std::size_t width) {
  if (text.size() <= width) return text;
  // Up to width 3 there is no room for a character beside the dots, so the text is simply cut.
  // This also keeps the unsigned subtractions below from wrapping.
  if (width <= kCut.size()) return text.substr(0, width);
  // The end keeps the extension; an odd character goes to the front.
  const std::size_t tail = (width - kCut.size()) / 2;
  // Width 10 leaves 7 characters beside the dots: 3 for the tail and 4 for the head.
  const std::size_t head = width - kCut.size() - tail;
  return text.substr(0, head) + std::string(kCut) + text.substr(text.size() - tail);
}

LongNameRow::LongNameRow(System& sys, const ListMenuState& st, const LongNames* names,
                         int attribute, int displayType)
    : sys_(sys), names_(names), attribute_(attribute), selector_(-displayType) {
  if (!names_ || !st.windowOpen) return;
  row_ = st.lastRow + 2;
  left_ = st.leftCol;
  right_ = getVideoInfo(sys).columns;
  // With names_ dropped, show() returns at once and never touches a row that is off the screen.
  if (row_ > st.screenRows || left_ < 1 || left_ > right_) {
    names_ = nullptr;
    return;
  }
  // Both end columns count: 5 to 80 makes 76 elements.
  saved_.resize(static_cast<std::size_t>(right_ - left_ + 1));
  saveScreenArea(sys, row_, left_, row_, right_, saved_);
}

void LongNameRow::show(int selected) {
  if (!names_) return;
  const std::string_view host =
      selected >= 1 ? names_->of(static_cast<std::size_t>(selected)) : std::string_view();
  const int entry = host.empty() ? 0 : selected;
  if (entry == shownEntry_) return;
  // The row as it was, then the name over it.
  restoreScreenArea(sys_, row_, left_, row_, right_, saved_);
  shownEntry_ = entry;
  if (entry == 0) return;
  // Converted before it is cut, so the width counts one-byte characters and no UTF-8 sequence is
  // split.
  const std::string text =
      shortenedInTheMiddle(cp437::fromUtf8Text(host), static_cast<std::size_t>(right_ - left_ + 1));
  writeTextAt(sys_, text, attribute_, selector_, row_, left_);
}

}  // namespace rm

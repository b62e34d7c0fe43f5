#include "platform/console/console.h"

#include <algorithm>

#include "base/ascii.h"

namespace {

constexpr std::uint8_t kBel = 0x07;
constexpr std::uint8_t kBs = 0x08;
using ascii::kLineFeed;
using ascii::kReturn;
constexpr std::uint32_t kBytesPerRow = LocalConsole::kColumns * 2;
// The row count a console is made with is kept within what a byte-sized row number can name.
constexpr int kMaxRows = 255;

}  // namespace

bool Keyboard::KeyPressed() {
  poll_.Run();
  if (!keys_.empty()) return true;
  idle_.Run();
  return !keys_.empty();
}

std::uint8_t Keyboard::ReadKey() {
  if (keys_.empty()) return 0;
  std::uint8_t key = keys_.front();
  keys_.pop_front();
  return key;
}

void Keyboard::PushChar(std::uint8_t c) {
  keys_.push_back(c);
}

void Keyboard::PushExtended(std::uint8_t scan) {
  keys_.push_back(0);
  keys_.push_back(scan);
}

LocalConsole::LocalConsole(int rows)
    : rows_(std::clamp(rows, 1, kMaxRows)),
      cells_(static_cast<std::size_t>(rows_) * kColumns),
      bottom_(rows_) {}

Cell LocalConsole::CellAt(int row, int col) const {
  if (row < 1 || row > rows_ || col < 1 || col > kColumns) return Cell{};
  return cells_[static_cast<std::size_t>(row - 1) * kColumns + static_cast<std::size_t>(col - 1)];
}

void LocalConsole::PutCell(int row, int col, Cell cell) {
  if (row < 1 || row > rows_ || col < 1 || col > kColumns) return;
  Cell& at =
      cells_[static_cast<std::size_t>(row - 1) * kColumns + static_cast<std::size_t>(col - 1)];
  if (at == cell) return;
  at = cell;
  Touch();
}

void LocalConsole::PokeByte(std::uint32_t offset, std::uint8_t value) {
  std::uint32_t cell = offset / 2;
  if (cell >= cells_.size()) return;
  std::uint8_t& byte = offset % 2 == 0 ? cells_[cell].ch : cells_[cell].attr;
  if (byte == value) return;
  byte = value;
  Touch();
}

std::uint8_t LocalConsole::PeekByte(std::uint32_t offset) const {
  std::uint32_t cell = offset / 2;
  if (cell >= cells_.size()) return 0;
  return offset % 2 == 0 ? cells_[cell].ch : cells_[cell].attr;
}

void LocalConsole::SetWindow(int left, int top, int right, int bottom) {
  // A window that does not fit on the screen is refused and the old one stays, as the PC's
  // console does.
  if (left < 1 || top < 1 || right > kColumns || bottom > rows_ || left > right || top > bottom)
    return;
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  x_ = 1;
  y_ = 1;
  SyncHardwareCursor();
}

void LocalConsole::GotoXY(int x, int y) {
  if (x < 1 || y < 1 || x > Width() || y > Height()) return;
  x_ = x;
  y_ = y;
  SyncHardwareCursor();
}

void LocalConsole::ClrScr() {
  for (int row = top_; row <= bottom_; ++row)
    for (int col = left_; col <= right_; ++col) PutCell(row, col, Cell{' ', TextAttr});
  x_ = 1;
  y_ = 1;
  SyncHardwareCursor();
}

void LocalConsole::ClrEol() {
  int row = top_ + y_ - 1;
  for (int col = left_ + x_ - 1; col <= right_; ++col) PutCell(row, col, Cell{' ', TextAttr});
}

void LocalConsole::ScrollUp() {
  for (int row = top_; row < bottom_; ++row)
    for (int col = left_; col <= right_; ++col) PutCell(row, col, CellAt(row + 1, col));
  for (int col = left_; col <= right_; ++col) PutCell(bottom_, col, Cell{' ', TextAttr});
}

void LocalConsole::NewLine() {
  if (y_ < Height())
    ++y_;
  else
    ScrollUp();
}

void LocalConsole::WriteChar(std::uint8_t c) {
  switch (c) {
    case kBel:
      ++bells_;
      Touch();
      return;
    case kBs:
      if (x_ > 1) --x_;
      break;
    case kLineFeed:
      NewLine();
      break;
    case kReturn:
      x_ = 1;
      break;
    default:
      WriteGlyph(c);
      return;
  }
  SyncHardwareCursor();
}

void LocalConsole::WriteGlyph(std::uint8_t c) {
  PutCell(top_ + y_ - 1, left_ + x_ - 1, Cell{c, TextAttr});
  // The cursor wraps as soon as the right edge is written, so a write into the window's bottom
  // right corner scrolls at once.
  if (x_ < Width()) {
    ++x_;
  } else {
    x_ = 1;
    NewLine();
  }
  SyncHardwareCursor();
}

void LocalConsole::WriteText(std::string_view text) {
  for (char c : text) WriteChar(static_cast<std::uint8_t>(c));
}

// Only what changes the picture moves the generation: a program that redraws the same text or
// puts the cursor where it already is has not done anything a front-end must show.
void LocalConsole::SyncHardwareCursor() {
  int row = top_ + y_ - 1, col = left_ + x_ - 1;
  if (row == cursor_row_ && col == cursor_col_) return;
  cursor_row_ = row;
  cursor_col_ = col;
  Touch();
}

void LocalConsole::SetHardwareCursor(int row, int col) {
  if (row >= top_ && row <= bottom_ && col >= left_ && col <= right_) {
    x_ = col - left_ + 1;
    y_ = row - top_ + 1;
  }
  if (row == cursor_row_ && col == cursor_col_) return;
  cursor_row_ = row;
  cursor_col_ = col;
  Touch();
}

void LocalConsole::SetCursorShape(std::uint8_t start, std::uint8_t end) {
  if (start == cursor_start_ && end == cursor_end_) return;
  cursor_start_ = start;
  cursor_end_ = end;
  Touch();
}

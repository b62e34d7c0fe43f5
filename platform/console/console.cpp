#include "platform/console/console.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "base/ascii.h"
#include "base/control_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::uint8_t kBel = 0x07;
constexpr std::uint8_t kBs = 0x08;
using ascii::kLineFeed;
using ascii::kReturn;

static_assert(sizeof(Cell) == 2, "a cell is the two bytes of text memory");

// Cells are filled and written four at a time as one 64-bit word where the bytes lie in the order
// the word's arithmetic assumes; elsewhere one at a time.
constexpr bool kFourAtATime = std::endian::native == std::endian::little;
constexpr std::uint64_t kLowOfEachCell = 0x00FF00FF00FF00FFULL;
constexpr std::uint64_t kCellOnes = 0x0001000100010001ULL;

std::uint64_t FourCells(Cell cell) {
  return kCellOnes * (static_cast<std::uint64_t>(cell.ch) | std::uint64_t{cell.attr} << 8);
}

void FillCells(Cell* from, Cell* to, Cell cell) {
  if constexpr (kFourAtATime) {
    const std::uint64_t four = FourCells(cell);
    for (; to - from >= 4; from += 4) std::memcpy(static_cast<void*>(from), &four, sizeof four);
  }
  for (; from != to; ++from) *from = cell;
}

// Writes `count` characters into consecutive cells, all in `attr`; true when any cell changed.
bool PutRun(Cell* at, const char* text, std::size_t count, std::uint8_t attr) {
  std::uint64_t differ = 0;
  std::size_t j = 0;
#if defined(__SSE2__)
  if constexpr (kFourAtATime) {
    // Sixteen at a time: the characters interleaved with the attribute are the cells' bytes.
    const __m128i attrs = _mm_set1_epi8(static_cast<char>(attr));
    __m128i changed = _mm_setzero_si128();
    for (; j + 16 <= count; j += 16) {
      const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + j));
      auto* cells = reinterpret_cast<__m128i*>(at + j);
      const __m128i low = _mm_unpacklo_epi8(chars, attrs);
      const __m128i high = _mm_unpackhi_epi8(chars, attrs);
      changed = _mm_or_si128(changed, _mm_xor_si128(_mm_loadu_si128(cells), low));
      changed = _mm_or_si128(changed, _mm_xor_si128(_mm_loadu_si128(cells + 1), high));
      _mm_storeu_si128(cells, low);
      _mm_storeu_si128(cells + 1, high);
    }
    differ |= static_cast<std::uint64_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(changed, _mm_setzero_si128())) != 0xFFFF);
  }
#endif
  if constexpr (kFourAtATime) {
    const std::uint64_t attrs = FourCells(Cell{0, attr});
    for (; j + 4 <= count; j += 4) {
      // Four characters spread out to the low byte of each cell, the attribute in each high one.
      std::uint32_t chars;
      std::memcpy(&chars, text + j, sizeof chars);
      std::uint64_t four = chars;
      four = (four | four << 16) & 0x0000FFFF0000FFFFULL;
      four = ((four | four << 8) & kLowOfEachCell) | attrs;
      std::uint64_t old;
      std::memcpy(&old, at + j, sizeof old);
      differ |= old ^ four;
      std::memcpy(static_cast<void*>(at + j), &four, sizeof four);
    }
  }
  for (; j < count; ++j) {
    const Cell cell{static_cast<std::uint8_t>(text[j]), attr};
    differ |= static_cast<std::uint64_t>(!(at[j] == cell));
    at[j] = cell;
  }
  return differ != 0;
}

// The characters the console acts on rather than shows.
bool IsControl(std::uint8_t c) {
  return c == kBel || c == kBs || c == kLineFeed || c == kReturn;
}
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
  ++pushed_;
  if (trace_ != nullptr && trace_->On(TraceKind::Keys)) [[unlikely]] {
    char text[32];
    std::snprintf(text, sizeof text, "sysop key %02X", c);
    trace_->Note(TraceKind::Keys, text);
  }
}

void Keyboard::PushExtended(std::uint8_t scan) {
  keys_.push_back(0);
  keys_.push_back(scan);
  ++pushed_;
  if (trace_ != nullptr && trace_->On(TraceKind::Keys)) [[unlikely]] {
    char text[40];
    std::snprintf(text, sizeof text, "sysop key 00 %02X (extended)", scan);
    trace_->Note(TraceKind::Keys, text);
  }
}

LocalConsole::LocalConsole(int rows)
    : rows_(std::clamp(rows, 1, kMaxRows)),
      cells_(static_cast<std::size_t>(rows_) * kColumns),
      row_at_(static_cast<std::size_t>(rows_)),
      bottom_(rows_) {
  for (std::size_t row = 0; row < row_at_.size(); ++row)
    row_at_[row] = static_cast<std::uint8_t>(row);
}

Cell* LocalConsole::Row(int row) {
  return cells_.data() + row_at_[static_cast<std::size_t>(row - 1)] * kColumns;
}

const Cell* LocalConsole::Row(int row) const {
  return cells_.data() + row_at_[static_cast<std::size_t>(row - 1)] * kColumns;
}

Cell LocalConsole::CellAt(int row, int col) const {
  if (row < 1 || row > rows_ || col < 1 || col > kColumns) return Cell{};
  return Row(row)[col - 1];
}

void LocalConsole::PutCell(int row, int col, Cell cell) {
  if (row < 1 || row > rows_ || col < 1 || col > kColumns) return;
  Cell& at = Row(row)[col - 1];
  if (at == cell) return;
  at = cell;
  Touch();
}

void LocalConsole::PokeByte(std::uint32_t offset, std::uint8_t value) {
  const std::uint32_t cell = offset / 2;
  if (cell >= cells_.size()) return;
  Cell& at = Row(static_cast<int>(cell / kColumns) + 1)[cell % kColumns];
  std::uint8_t& byte = offset % 2 == 0 ? at.ch : at.attr;
  if (byte == value) return;
  byte = value;
  Touch();
}

std::uint8_t LocalConsole::PeekByte(std::uint32_t offset) const {
  const std::uint32_t cell = offset / 2;
  if (cell >= cells_.size()) return 0;
  const Cell& at = Row(static_cast<int>(cell / kColumns) + 1)[cell % kColumns];
  return offset % 2 == 0 ? at.ch : at.attr;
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
  // A scroll of long output is the console's busiest work. Rows are kept apart from their place
  // on the screen, so a window as wide as the screen scrolls by moving the rows' places; a
  // narrower one copies its part of each row. The generation moves only when some cell really
  // changes, as with PutCell.
  const std::size_t bytes = static_cast<std::size_t>(Width()) * sizeof(Cell);
  const auto first = static_cast<std::size_t>(left_ - 1);
  bool changed = false;
  for (int row = top_; row < bottom_ && !changed; ++row)
    changed = std::memcmp(Row(row + 1) + first, Row(row) + first, bytes) != 0;
  if (left_ == 1 && right_ == kColumns) {
    // The top row's storage becomes the bottom row.
    const std::uint8_t topRow = row_at_[static_cast<std::size_t>(top_ - 1)];
    std::memmove(&row_at_[static_cast<std::size_t>(top_ - 1)],
                 &row_at_[static_cast<std::size_t>(top_)],
                 static_cast<std::size_t>(bottom_ - top_) * sizeof row_at_[0]);
    row_at_[static_cast<std::size_t>(bottom_ - 1)] = topRow;
  } else {
    for (int row = top_; row < bottom_; ++row)
      std::memcpy(Row(row) + first, Row(row + 1) + first, bytes);
  }
  const Cell blank{' ', TextAttr};
  Cell* bottom = Row(bottom_) + first;
  Cell* end = bottom + Width();
  if (!changed) {
    // The old bottom row is still there when the window is one row, or moved up unchanged.
    const Cell* was = top_ < bottom_ ? Row(bottom_ - 1) + first : bottom;
    changed = !std::all_of(was, was + Width(), [&](const Cell& c) { return c == blank; });
  }
  FillCells(bottom, end, blank);
  if (changed) Touch();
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
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (IsControl(c) || x_ >= Width()) {
      // A control character, or the character that fills the row's last cell (it wraps and may
      // scroll): one at a time.
      WriteChar(c);
      ++i;
      continue;
    }
    // A run of ordinary characters that stays in the cursor's row goes straight into its cells,
    // as WriteChar would put them there one by one.
    const auto room = static_cast<std::size_t>(Width() - x_);
    const std::size_t limit = std::min(room, n - i);
    const std::size_t k = ascii::FindControl(text.substr(i, limit), 1, IsControl);
    if (PutRun(Row(top_ + y_ - 1) + (left_ + x_ - 2), text.data() + i, k, TextAttr)) Touch();
    x_ += static_cast<int>(k);
    i += k;
    SyncHardwareCursor();
  }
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

#pragma once
// LocalConsole: the local text screen and keyboard of the PC.
//
// The screen is a grid of 80 columns by Rows() rows of cells (character, attribute). It is the
// text screen memory that direct writes go to (ScreenMemory maps B800h/B000h onto it), and the
// console's window, cursor and attribute operations work on it. Window coordinates are 1-based
// screen coordinates; the cursor is kept relative to the window, as WhereX/WhereY report it.
//
// The keyboard is a buffer of PC keys: a character, or 0 followed by a scan code for function
// and cursor keys. The front-end (the sysop's terminal) and signal handling put keys in.
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>
#include <vector>

#include "base/pc_keys.h"
#include "platform/core/hooks.h"
#include "platform/core/trace.h"

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

class Keyboard {
 public:
  // Key-waiting test. It runs the poll hooks first (the machine delivers pending interrupts
  // there); when it then finds nothing it runs the idle hooks, which may wait a little for input
  // (see platform/host/idle.h) and pump the front-end, and looks again.
  bool KeyPressed();
  // Takes one key: 0 when none is waiting (the program always tests first). Never waits.
  std::uint8_t ReadKey();

  void PushChar(std::uint8_t c);
  void PushExtended(std::uint8_t scan);  // 0, then the scan code
  void PushExtended(Scan key) { PushExtended(ScanCode(key)); }
  std::size_t Pending() const { return keys_.size(); }
  void Clear() { keys_.clear(); }
  // Keys pushed so far (a count that only grows): the idle waiter counts a key that came as the
  // program being busy, wherever it came from (the terminal, a viewer, a signal).
  std::uint64_t Pushed() const { return pushed_; }
  // Where every key pushed is noted (the keys kind); nullptr for nowhere.
  void SetTrace(Trace* trace) { trace_ = trace; }

  HookHandle AddPollHook(std::function<void()> hook) { return poll_.Add(std::move(hook)); }
  HookHandle AddIdleHook(std::function<void()> hook) { return idle_.Add(std::move(hook)); }

 private:
  std::deque<std::uint8_t> keys_;
  std::uint64_t pushed_ = 0;
  Trace* trace_ = nullptr;
  HookList<void()> poll_, idle_;
};

class LocalConsole {
 public:
  static constexpr int kColumns = 80;
  explicit LocalConsole(int rows = 25);

  int Rows() const { return rows_; }

  // Cells, absolute 1-based; reads outside the screen give a blank, writes are dropped.
  Cell CellAt(int row, int col) const;
  void PutCell(int row, int col, Cell cell);
  // The screen as text memory: byte offset (row-1)*160 + (col-1)*2 is the character, +1 the
  // attribute. Offsets past the screen are dropped.
  void PokeByte(std::uint32_t offset, std::uint8_t value);
  std::uint8_t PeekByte(std::uint32_t offset) const;

  // The text window; setting it moves the cursor to its top left corner.
  void SetWindow(int left, int top, int right, int bottom);
  int WindowLeft() const { return left_; }
  int WindowTop() const { return top_; }
  int WindowRight() const { return right_; }
  int WindowBottom() const { return bottom_; }

  // Cursor relative to the window (1-based). A move outside the window is ignored. The console's
  // cursor is the hardware cursor, as on a PC where the console reads and sets the BIOS cursor:
  // every move here moves the hardware cursor too.
  int WhereX() const { return x_; }
  int WhereY() const { return y_; }
  void GotoXY(int x, int y);

  std::uint8_t TextAttr = 0x07;  // the kit's LocalAttr

  void ClrScr();  // window to blanks in TextAttr, cursor top left
  void ClrEol();  // cursor to the window's right edge; the cursor stays
  // BEL sounds the speaker, BS moves left (not past the window's left edge, erasing nothing),
  // LF moves down, CR to the left edge; any other byte is shown in TextAttr and advances,
  // wrapping after the right edge. Moving down from the last row scrolls the window up.
  void WriteChar(std::uint8_t c);
  void WriteText(std::string_view text);
  // Any byte, control characters too, shown as its code page 437 glyph in TextAttr; advances
  // and wraps as WriteChar does for a printable one.
  void WriteGlyph(std::uint8_t c);
  void ScrollUp();  // the window, one line; the new bottom row blank in TextAttr

  // Hardware cursor: absolute 1-based position, and its shape as BIOS service 01h sets it
  // (start and end scan lines; start bit 5 set hides it). A position inside the window also
  // becomes the console's cursor; one outside it moves only the hardware cursor, and the next
  // console write goes on from where the console's cursor was.
  void SetHardwareCursor(int row, int col);
  int CursorRow() const { return cursor_row_; }
  int CursorCol() const { return cursor_col_; }
  void SetCursorShape(std::uint8_t start, std::uint8_t end);
  std::uint8_t CursorStart() const { return cursor_start_; }
  std::uint8_t CursorEnd() const { return cursor_end_; }
  bool CursorVisible() const { return (cursor_start_ & 0x20) == 0; }

  // Bells rung so far (the front-end sounds them).
  int Bells() const { return bells_; }
  // Changes since creation; a front-end redraws when this moves.
  std::uint64_t Generation() const { return generation_; }

  Keyboard& Keys() { return keyboard_; }

 private:
  void Touch() { ++generation_; }
  void NewLine();
  void SyncHardwareCursor();
  int Width() const { return right_ - left_ + 1; }
  int Height() const { return bottom_ - top_ + 1; }
  int rows_;
  // The cells of screen row `row` (1-based): rows are stored apart from their place on the
  // screen (row_at_), so that a full-width scroll moves places instead of cells.
  Cell* Row(int row);
  const Cell* Row(int row) const;
  std::vector<Cell> cells_;
  std::vector<std::uint8_t> row_at_;  // at most 255 rows
  int left_ = 1, top_ = 1, right_ = kColumns, bottom_;
  int x_ = 1, y_ = 1;
  int cursor_row_ = 1, cursor_col_ = 1;
  std::uint8_t cursor_start_ = 6, cursor_end_ = 7;
  int bells_ = 0;
  std::uint64_t generation_ = 0;
  Keyboard keyboard_;
};

// The conference selector: the direct join, or the two-column menu under the header file with
// its highlight, the typed number and the moves, until Enter.
#include <algorithm>

#include "base/ascii.h"
#include "base/str_utils.h"
#include "door/door.h"
#include "door/door_texts.h"
#include "kit/core/kit_utils.h"
#include "kit/kit.h"
#include "platform/bios/clock.h"
#include "platform/console/console.h"
#include "platform/dos/text_file.h"
#include "text/macro_unit.h"

namespace {

using ascii::kReturn;

// CUP: the cursor to `row` and `column` (1-based) of the caller's screen.
ShortStr CursorTo(int row, int column) {
  return ShortStr("\x1B[") + IntToStr(row) + ";" + IntToStr(column) + "H";
}
// EL: the line cleared from the cursor to its end.
constexpr std::string_view kEraseLine = "\x1B[K";
// SCP and RCP: the cursor's place saved, and the cursor back at it.
constexpr std::string_view kSaveCursor = "\x1B[s";
constexpr std::string_view kRestoreCursor = "\x1B[u";

// Whether the screen shows the menu as it was drawn, from one key of the selector's loop to the
// next. Something the key poll writes (the two-minute warning, a sysop's macro, a chat) lies over
// the menu and may have scrolled it, and F10 moves the local window under the picture, so that
// its rows count from elsewhere. What was written stays for the caller to read; the next key
// draws the menu again before it acts, so that no key acts on a menu the screen does not show. A
// chat has been read as it went: a moment after its end the menu comes back by itself.
class MenuOnScreen {
 public:
  MenuOnScreen(Clock& clock, bool statusLineOn) : clock_(clock), under_status_(statusLineOn) {}

  // The poll wrote over the menu; `byChat` when a chat was opened in it.
  void Covered(bool byChat) {
    covered_ = true;
    if (byChat) {
      timed_ = true;
      redraw_tick_ = clock_.Ticks() + Door::kChatEndTicks;
    }
  }
  // Covered, or drawn under another state of the status line than `statusLineOn`.
  bool Stale(bool statusLineOn) const { return covered_ || statusLineOn != under_status_; }
  // The menu comes back by itself now (a moment after a chat).
  bool RedrawDue() const { return timed_ && clock_.Ticks() - redraw_tick_ >= 0; }
  void Redrawn(bool statusLineOn) {
    covered_ = false;
    timed_ = false;
    under_status_ = statusLineOn;
  }

 private:
  Clock& clock_;
  bool covered_ = false;
  bool timed_ = false;  // after a chat: the menu comes back at redraw_tick_
  std::int32_t redraw_tick_ = 0;
  bool under_status_;
};

}  // namespace

ShortStr Door::NumberText(int k) const {
  const std::size_t width = ConfCount > 99 ? 3 : 2;
  ShortStr digits = IntToStr(k);
  ShortStr text;
  for (std::size_t i = digits.size(); i < width; ++i) text += '0';
  return text + digits;
}

int Door::DirectJoinPosition() const {
  const ShortStr command = DoorInfo.DoorCommand();
  const std::size_t blank = command.Find(' ');
  ShortStr word = blank == std::string_view::npos ? command : command.Sub(blank + 1);
  const std::size_t next = word.Find(' ');
  if (next != std::string_view::npos) word.Truncate(next);
  const std::int32_t position = StrToInt(word);
  return position >= 1 && position <= ConfCount ? position : 0;
}

int Door::MovedPosition(Move move, int p, int c) {
  const auto odd = [](int n) { return n % 2 != 0; };
  switch (move) {
    case Move::Up:
      if (p == 1) return odd(c) ? c : c - 1;
      if (p == 2) return odd(c) ? c - 1 : c;
      return p - 2;
    case Move::Down:
      if (p == c) return odd(c) ? 1 : 2;
      if (p == c - 1) return odd(c - 1) ? 1 : 2;
      return p + 2;
    case Move::Left:
      return p == 1 ? c : p - 1;
    case Move::Right:
      return p == c ? 1 : p + 1;
  }
  return p;
}

int Door::MenuRows() const {
  // The smallest menu: the row under the header, one list row, the row after an even list and
  // the prompt block. A page length shorter than that says nothing about the screen.
  constexpr int kMinMenuRows = 3 + kPromptRows;
  constexpr int kStatusRows = 2;
  constexpr int kFullWindowRows = 25;  // F10's window without the status line
  const int page = DoorInfo.PageLength();
  const int caller = page >= kMinMenuRows ? page : kCallerRows;
  const int local = std::min(sys_.console.Rows() - kStatusRows, kFullWindowRows);
  return std::min(caller, local);
}

void Door::SelectConference() {
  if (const int direct = DirectJoinPosition(); direct != 0) {
    DoorInfo.SetConfNumber(direct);
    return;
  }
  // The BBS may have left a conference that is not on this caller's list: start at the top.
  if (DoorInfo.ConfNumber() < 1 || DoorInfo.ConfNumber() > ConfCount) DoorInfo.SetConfNumber(1);

  DrawMenu();
  TypedNumber.clear();

  MenuOnScreen menu(sys_.clock, kit_.state().DoorInfo.StatusLineOn());
  for (;;) {
    if (PrevSelection != DoorInfo.ConfNumber()) DrawSelection();
    const std::uint64_t writes = kit_.output().Writes();
    const std::uint32_t chats = kit_.state().ChatsOpened;
    const std::uint8_t key = kit_.poll().PollKey();
    const KitState& k = kit_.state();
    if (kit_.output().Writes() != writes) {
      // A key taken in the same poll came while the menu was being covered: it does nothing.
      menu.Covered(k.ChatsOpened != chats);
      continue;
    }
    if (menu.Stale(k.DoorInfo.StatusLineOn())) {
      if (key == 0 && !k.AnyDirection() && !menu.RedrawDue()) continue;
      RedrawMenu();
      menu.Redrawn(k.DoorInfo.StatusLineOn());
    }
    MenuKey(key);
    if (key == kReturn) break;
  }

  // The highlight already stands on a typed number that names an entry.
  if (!TypedNumber.empty()) {
    const std::int32_t typed = StrToInt(TypedNumber);
    if (typed >= 1 && typed <= ConfCount) DoorInfo.SetConfNumber(typed);
  }
}

void Door::MenuKey(std::uint8_t key) {
  const KitState& k = kit_.state();
  if (key >= '0' && key <= '9') {
    // A typed number that names an entry takes the highlight there; one that names none
    // leaves it where it was before typing began, which is what Enter then joins.
    if (TypedNumber.empty()) before_typing_ = DoorInfo.ConfNumber();
    TypedNumber += static_cast<char>(key);
    const std::int32_t typed = StrToInt(TypedNumber);
    DoorInfo.SetConfNumber(typed >= 1 && typed <= ConfCount ? typed : before_typing_);
    return;
  }
  const bool left = k.KeyLeft || key == '<' || key == ',';
  const bool right = k.KeyRight || key == '>' || key == '.';
  const int p = DoorInfo.ConfNumber();
  int to = 0;
  if (k.KeyUp)
    to = MovedPosition(Move::Up, p, ConfCount);
  else if (k.KeyDown)
    to = MovedPosition(Move::Down, p, ConfCount);
  else if (left)
    to = MovedPosition(Move::Left, p, ConfCount);
  else if (right)
    to = MovedPosition(Move::Right, p, ConfCount);
  else if (k.KeyHome)
    to = 1;
  else if (k.KeyEnd)
    to = ConfCount;
  if (to == 0) return;
  // A move goes on from the entry shown, and what was typed no longer counts.
  TypedNumber.clear();
  DoorInfo.SetConfNumber(to);
}

void Door::DrawMenu() {
  const int totalRows = (ConfCount + 1) / 2;
  // The row under the header, the row that follows a list of an even count, the prompt block.
  const int fixedRows = 1 + (ConfCount % 2 == 0 ? 1 : 0) + kPromptRows;
  const int room = std::max(1, MenuRows() - fixedRows);
  ListRows = std::min(totalRows, room);
  const int headerRows = room - ListRows;
  if (ShowHeader(headerRows)) {
    // The header's last line took more rows than were left for it, or scrolled the screen (a
    // file it shows, art taller than the screen): the menu goes over the end of it, on rows
    // cleared first in plain colours.
    HeaderLines = static_cast<std::uint16_t>(headerRows);
    macros_.ShowText("@X07");
    const int lastRow = MenuRows();
    for (int row = HeaderLines + 1; row <= lastRow; ++row)
      kit_.output().WriteText(CursorTo(row, 1) + kEraseLine);
  }
  ScrollListTo((DoorInfo.ConfNumber() - 1) / 2);
  ShowList();
  ShowPromptBlock();
  DrawSelection();
}

void Door::RedrawMenu() {
  ClearScreens("@CLS@");
  PrevSelection = static_cast<std::int8_t>(DoorInfo.ConfNumber());
  DrawMenu();
}

bool Door::ShowHeader(int rows) {
  HeaderLines = 0;
  if (!FileExists(sys_.dos, HeaderFile)) return false;
  const LocalConsole& console = sys_.console;
  TextFiles& texts = sys_.texts;
  TextFile file;
  texts.Assign(file, HeaderFile);
  file.regularOnly = true;
  file.restLimit = kLongestLineRest;
  texts.Reset(file);
  const int top = console.WhereY();
  int lines = 0;
  // A header line can take more than one row: one that runs to the last column or past it, or
  // one whose @TYPE: shows a file; art that moves the cursor up takes at least its line.
  int taken = 0;
  while (taken < rows && !texts.Eof(file)) {
    const ShortStr line = texts.ReadLine(file);
    macros_.ShowLine(line);
    ++lines;
    taken = std::max(lines, console.WhereY() - top);
  }
  texts.Close(file);
  HeaderLines = static_cast<std::uint16_t>(taken);
  return taken > rows;
}

bool Door::ScrollListTo(int row) {
  int first = FirstShownRow;
  if (row < first)
    first = row;
  else if (row >= first + ListRows)
    first = row - ListRows + 1;
  const bool moved = first != FirstShownRow;
  FirstShownRow = first;
  return moved;
}

bool Door::IsShown(int position) const {
  const int row = (position - 1) / 2;
  return row >= FirstShownRow && row < FirstShownRow + ListRows;
}

void Door::ShowList() {
  using namespace door_text;
  Output& out = kit_.output();
  const int totalRows = (ConfCount + 1) / 2;
  const bool paged = ListRows < totalRows;
  for (int i = 0; i < ListRows; ++i) {
    const int row = FirstShownRow + i;
    const int k = 2 * row + 1;
    if (paged) {
      // The rows shown before hold other entries: each is cleared, and the first and the last
      // say when the list goes on above or below them.
      out.WriteText(CursorTo(ListTop() + i, 1) + kEraseLine);
      if (i == 0 && row > 0) macros_.ShowScrambled(MoreAbove);
      if (i == ListRows - 1 && row < totalRows - 1) macros_.ShowScrambled(MoreBelow);
    }
    if (k > ConfCount) continue;
    out.WriteText(CursorTo(ListTop() + i, 4));
    macros_.ShowText(Plain(LeftPrefix) + NumberText(k) + Plain(Separator) + ConfNames[k]);
    if (k == ConfCount) continue;
    macros_.ShowText(Plain(RightPrefix) + NumberText(k + 1) + Plain(Separator) + ConfNames[k + 1]);
  }
}

void Door::ShowPromptBlock() {
  using namespace door_text;
  const int row = ListTop() + ListRows + (ConfCount % 2 == 0 ? 1 : 0);
  kit_.output().WriteText(CursorTo(row, 1));
  macros_.ShowScrambled(Rule);
  macros_.ShowScrambled(SelectionLabel);
  // The selection's name is written right after the label: remember the place.
  kit_.output().WriteLine(ShortStr(kSaveCursor));
  macros_.ShowScrambled(Rule);
  macros_.ShowText(Plain(KeyHelpFirst) + kTwoHeadedArrow + Plain(KeyHelpSecond));
  macros_.ShowScrambled(PromptClosing);
}

void Door::MoveToEntry(int position) {
  const int row = ListTop() + (position - 1) / 2 - FirstShownRow;
  kit_.output().WriteText(CursorTo(row, position % 2 != 0 ? 3 : 42));
}

void Door::DrawSelection() {
  using namespace door_text;
  const int current = DoorInfo.ConfNumber();
  if (ScrollListTo((current - 1) / 2)) {
    ShowList();
  } else if (IsShown(PrevSelection)) {
    MoveToEntry(PrevSelection);
    macros_.ShowText(Plain(PlainPrefix) + NumberText(PrevSelection) + Plain(PlainSuffix));
  }
  MoveToEntry(current);
  macros_.ShowText(Plain(HighPrefix) + NumberText(current) + Plain(HighSuffix));
  PrevSelection = static_cast<std::int8_t>(current);

  kit_.output().WriteText(ShortStr(kRestoreCursor) + kEraseLine + " ");
  const ShortStr& name = ConfNames[current];
  const std::size_t blank = name.Find(' ');
  if (blank != std::string_view::npos)
    for (std::size_t i = blank + 1; i < name.size(); ++i)
      macros_.ShowText(ShortStr("@X0E") + name[i]);
  kit_.output().WriteLine("");
}

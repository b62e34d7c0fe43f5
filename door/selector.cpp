// The conference selector: the direct join, or the two-column menu under the header file with
// its highlight, the typed number and the moves, until Enter.
#include "door/selector.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/str_utils.h"
#include "door/conference_lists.h"
#include "door/door_texts.h"
#include "door/screen_clearer.h"
#include "kit/core/key_poll.h"
#include "kit/core/kit_state.h"
#include "kit/core/kit_utils.h"
#include "kit/core/records.h"
#include "kit/term/output.h"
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
      redraw_tick_ = clock_.Ticks() + ConferenceSelector::kChatEndTicks;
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

ConferenceSelector::ConferenceSelector(SelectorParts parts, const ConferenceLists& lists,
                                       DoorInfoRecord& doorInfo, ScreenClearer& clearer)
    : parts_(parts), lists_(lists), door_info_(doorInfo), clearer_(clearer) {}

ShortStr ConferenceSelector::NumberText(int k) const {
  const std::size_t width = lists_.ConfCount > 99 ? 3 : 2;
  ShortStr digits = IntToStr(k);
  ShortStr text;
  for (std::size_t i = digits.size(); i < width; ++i) text += '0';
  return text + digits;
}

int ConferenceSelector::DirectJoinPosition() const {
  const ShortStr command = door_info_.DoorCommand();
  const std::size_t blank = command.Find(' ');
  ShortStr word = blank == std::string_view::npos ? command : command.Sub(blank + 1);
  const std::size_t next = word.Find(' ');
  if (next != std::string_view::npos) word.Truncate(next);
  const std::int32_t position = StrToInt(word);
  return position >= 1 && position <= lists_.ConfCount ? position : 0;
}

int ConferenceSelector::MovedPosition(Move move, int p, int c) {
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

int ConferenceSelector::MenuRows() const {
  // The smallest menu: the row under the header, one list row, the row after an even list and
  // the prompt block. A page length shorter than that says nothing about the screen.
  constexpr int kMinMenuRows = 3 + kPromptRows;
  constexpr int kStatusRows = 2;
  constexpr int kFullWindowRows = 25;  // F10's window without the status line
  const int page = door_info_.PageLength();
  const int caller = page >= kMinMenuRows ? page : kCallerRows;
  const int local = std::min(parts_.console.Rows() - kStatusRows, kFullWindowRows);
  return std::min(caller, local);
}

void ConferenceSelector::SelectConference() {
  if (const int direct = DirectJoinPosition(); direct != 0) {
    door_info_.SetConfNumber(direct);
    return;
  }
  // The BBS may have left a conference that is not on this caller's list: start at the top.
  if (door_info_.ConfNumber() < 1 || door_info_.ConfNumber() > lists_.ConfCount)
    door_info_.SetConfNumber(1);

  DrawMenu();
  TypedNumber.clear();

  MenuOnScreen menu(parts_.clock, parts_.state.DoorInfo.StatusLineOn());
  for (;;) {
    if (PrevSelection != door_info_.ConfNumber()) DrawSelection();
    const std::uint64_t writes = parts_.output.Writes();
    const std::uint32_t chats = parts_.state.ChatsOpened;
    const std::uint8_t key = parts_.poll.PollKey();
    const KitState& k = parts_.state;
    if (parts_.output.Writes() != writes) {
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
    if (typed >= 1 && typed <= lists_.ConfCount) door_info_.SetConfNumber(typed);
  }
}

void ConferenceSelector::MenuKey(std::uint8_t key) {
  const KitState& k = parts_.state;
  if (key >= '0' && key <= '9') {
    // A typed number that names an entry takes the highlight there; one that names none
    // leaves it where it was before typing began, which is what Enter then joins.
    if (TypedNumber.empty()) before_typing_ = door_info_.ConfNumber();
    TypedNumber += static_cast<char>(key);
    const std::int32_t typed = StrToInt(TypedNumber);
    door_info_.SetConfNumber(typed >= 1 && typed <= lists_.ConfCount ? typed : before_typing_);
    return;
  }
  const bool left = k.KeyLeft || key == '<' || key == ',';
  const bool right = k.KeyRight || key == '>' || key == '.';
  const int p = door_info_.ConfNumber();
  int to = 0;
  if (k.KeyUp)
    to = MovedPosition(Move::Up, p, lists_.ConfCount);
  else if (k.KeyDown)
    to = MovedPosition(Move::Down, p, lists_.ConfCount);
  else if (left)
    to = MovedPosition(Move::Left, p, lists_.ConfCount);
  else if (right)
    to = MovedPosition(Move::Right, p, lists_.ConfCount);
  else if (k.KeyHome)
    to = 1;
  else if (k.KeyEnd)
    to = lists_.ConfCount;
  if (to == 0) return;
  // A move goes on from the entry shown, and what was typed no longer counts.
  TypedNumber.clear();
  door_info_.SetConfNumber(to);
}

void ConferenceSelector::DrawMenu() {
  const int totalRows = (lists_.ConfCount + 1) / 2;
  // The row under the header, the row that follows a list of an even count, the prompt block.
  const int fixedRows = 1 + (lists_.ConfCount % 2 == 0 ? 1 : 0) + kPromptRows;
  const int room = std::max(1, MenuRows() - fixedRows);
  ListRows = std::min(totalRows, room);
  const int headerRows = room - ListRows;
  if (ShowHeader(headerRows)) {
    // The header's last line took more rows than were left for it, or scrolled the screen (a
    // file it shows, art taller than the screen): the menu goes over the end of it, on rows
    // cleared first in plain colours.
    HeaderLines = static_cast<std::uint16_t>(headerRows);
    parts_.macros.ShowText("@X07");
    const int lastRow = MenuRows();
    for (int row = HeaderLines + 1; row <= lastRow; ++row)
      parts_.output.WriteText(CursorTo(row, 1) + kEraseLine);
  }
  ScrollListTo((door_info_.ConfNumber() - 1) / 2);
  ShowList();
  ShowPromptBlock();
  DrawSelection();
}

void ConferenceSelector::RedrawMenu() {
  clearer_.ClearScreens("@CLS@");
  PrevSelection = static_cast<std::int8_t>(door_info_.ConfNumber());
  DrawMenu();
}

bool ConferenceSelector::ShowHeader(int rows) {
  HeaderLines = 0;
  if (!FileExists(parts_.dos, HeaderFile)) return false;
  const LocalConsole& console = parts_.console;
  TextFiles& texts = parts_.texts;
  TextFile file;
  texts.Assign(file, HeaderFile);
  file.regularOnly = true;
  file.restLimit = ConferenceLists::kLongestLineRest;
  texts.Reset(file);
  const int top = console.WhereY();
  int lines = 0;
  // A header line can take more than one row: one that runs to the last column or past it, or
  // one whose @TYPE: shows a file; art that moves the cursor up takes at least its line.
  int taken = 0;
  while (taken < rows && !texts.Eof(file)) {
    const ShortStr line = texts.ReadLine(file);
    parts_.macros.ShowLine(line);
    ++lines;
    taken = std::max(lines, console.WhereY() - top);
  }
  texts.Close(file);
  HeaderLines = static_cast<std::uint16_t>(taken);
  return taken > rows;
}

bool ConferenceSelector::ScrollListTo(int row) {
  int first = FirstShownRow;
  if (row < first)
    first = row;
  else if (row >= first + ListRows)
    first = row - ListRows + 1;
  const bool moved = first != FirstShownRow;
  FirstShownRow = first;
  return moved;
}

bool ConferenceSelector::IsShown(int position) const {
  const int row = (position - 1) / 2;
  return row >= FirstShownRow && row < FirstShownRow + ListRows;
}

void ConferenceSelector::ShowList() {
  using namespace door_text;
  Output& out = parts_.output;
  const int totalRows = (lists_.ConfCount + 1) / 2;
  const bool paged = ListRows < totalRows;
  for (int i = 0; i < ListRows; ++i) {
    const int row = FirstShownRow + i;
    const int k = 2 * row + 1;
    if (paged) {
      // The rows shown before hold other entries: each is cleared, and the first and the last
      // say when the list goes on above or below them.
      out.WriteText(CursorTo(ListTop() + i, 1) + kEraseLine);
      if (i == 0 && row > 0) parts_.macros.ShowScrambled(MoreAbove);
      if (i == ListRows - 1 && row < totalRows - 1) parts_.macros.ShowScrambled(MoreBelow);
    }
    if (k > lists_.ConfCount) continue;
    out.WriteText(CursorTo(ListTop() + i, 4));
    parts_.macros.ShowText(Plain(LeftPrefix) + NumberText(k) + Plain(Separator) +
                           lists_.ConfNames[k]);
    if (k == lists_.ConfCount) continue;
    parts_.macros.ShowText(Plain(RightPrefix) + NumberText(k + 1) + Plain(Separator) +
                           lists_.ConfNames[k + 1]);
  }
}

void ConferenceSelector::ShowPromptBlock() {
  using namespace door_text;
  const int row = ListTop() + ListRows + (lists_.ConfCount % 2 == 0 ? 1 : 0);
  parts_.output.WriteText(CursorTo(row, 1));
  parts_.macros.ShowScrambled(Rule);
  parts_.macros.ShowScrambled(SelectionLabel);
  // The selection's name is written right after the label: remember the place.
  parts_.output.WriteLine(ShortStr(kSaveCursor));
  parts_.macros.ShowScrambled(Rule);
  parts_.macros.ShowText(Plain(KeyHelpFirst) + kTwoHeadedArrow + Plain(KeyHelpSecond));
  parts_.macros.ShowScrambled(PromptClosing);
}

void ConferenceSelector::MoveToEntry(int position) {
  const int row = ListTop() + (position - 1) / 2 - FirstShownRow;
  parts_.output.WriteText(CursorTo(row, position % 2 != 0 ? 3 : 42));
}

void ConferenceSelector::DrawSelection() {
  using namespace door_text;
  const int current = door_info_.ConfNumber();
  if (ScrollListTo((current - 1) / 2)) {
    ShowList();
  } else if (IsShown(PrevSelection)) {
    MoveToEntry(PrevSelection);
    parts_.macros.ShowText(Plain(PlainPrefix) + NumberText(PrevSelection) + Plain(PlainSuffix));
  }
  MoveToEntry(current);
  parts_.macros.ShowText(Plain(HighPrefix) + NumberText(current) + Plain(HighSuffix));
  PrevSelection = static_cast<std::int8_t>(current);

  parts_.output.WriteText(ShortStr(kRestoreCursor) + kEraseLine + " ");
  const ShortStr& name = lists_.ConfNames[current];
  const std::size_t blank = name.Find(' ');
  if (blank != std::string_view::npos)
    for (std::size_t i = blank + 1; i < name.size(); ++i)
      parts_.macros.ShowText(ShortStr("@X0E") + name[i]);
  parts_.output.WriteLine("");
}

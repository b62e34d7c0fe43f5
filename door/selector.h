#pragma once
// ConferenceSelector: the caller's choice among the conference lists' entries: the direct join
// the BBS command names, or the two-column menu under the header file with its highlight, the
// typed number and the moves, until Enter. The choice ends up in the drop file record's
// ConfNumber, as a list position.
//
// It reads keys through the kit's poll, writes through the kit's output pipeline and the macro
// unit, and asks the door flow to clear the screens when the menu is drawn again.
#include <cstdint>

#include "base/short_str.h"

class Clock;
class ConferenceLists;
class DoorInfoRecord;
class DosFiles;
class KeyPoll;
class LocalConsole;
class MacroUnit;
class Output;
class ScreenClearer;
class TextFiles;
struct KitState;

// What the selector uses: the kit's shared state (the direction keys, the status line's state,
// the chats opened), its output pipeline and key poll, the macro unit, the existence test and
// the text files for the header, the local screen's size and cursor (for the layout), and the
// clock (for the menu's return after a chat).
struct SelectorParts {
  const KitState& state;
  Output& output;
  KeyPoll& poll;
  MacroUnit& macros;
  DosFiles& dos;
  TextFiles& texts;
  const LocalConsole& console;
  Clock& clock;
};

class ConferenceSelector {
 public:
  // `doorInfo` is the door's own copy of the drop file record, whose ConfNumber holds the
  // choice; `lists` the entries to choose from.
  ConferenceSelector(SelectorParts parts, const ConferenceLists& lists, DoorInfoRecord& doorInfo,
                     ScreenClearer& clearer);
  ConferenceSelector(const ConferenceSelector&) = delete;
  ConferenceSelector& operator=(const ConferenceSelector&) = delete;

  // The direct join, or the menu until Enter; the choice ends up in DoorInfo.ConfNumber.
  void SelectConference();
  // Moves the highlight from PrevSelection to DoorInfo.ConfNumber and shows the current name.
  void DrawSelection();
  // The position a direct join names in DoorInfo.DoorCommand (the word after the first blank),
  // or 0 when it names none in 1..ConfCount.
  int DirectJoinPosition() const;
  // The number text of position k: two digits, three when ConfCount is above 99.
  ShortStr NumberText(int k) const;

  enum class Move : std::uint8_t { Up, Down, Left, Right };
  // Where a move from position p leads in a list of c entries shown in two columns (odd
  // positions left, even right): up and down keep the column and wrap between its first and
  // last row, left and right walk the positions in order and wrap at both ends.
  static int MovedPosition(Move move, int p, int c);

  // The selector's header file, shown above the menu; looked for in the current directory.
  ShortStr HeaderFile = "CONFHDR.PCB";
  std::uint16_t HeaderLines = 0;  // the rows the header took on the local screen
  std::int8_t PrevSelection = 1;
  ShortStr TypedNumber;

  // The menu's layout. It is fitted to the screen so that nothing of it ever scrolls: header
  // lines that do not fit are left out (a line that takes more rows than were left is drawn
  // over), and a list that does not fit even without the header
  // shows ListRows of its rows at a time (from FirstShownRow, 0-based), moving on with the
  // highlight. The list's rows, the highlight and the prompt block are placed by absolute cursor
  // positions, so the caller's terminal puts them on the same rows as the local screen whether
  // it wraps a full 80-column line at once or only at the next character.
  static constexpr int kPromptRows = 5;   // rule, label, rule, key help, closing line
  static constexpr int kCallerRows = 24;  // assumed when the drop file gives no screen length
  // How long the end of a chat stays on the screen before the menu is drawn again.
  static constexpr std::int32_t kChatEndTicks = 36;  // about 2 s
  // The rows the whole menu may take: the caller's screen length (the drop file's, else
  // kCallerRows) and the local window under the status line, of at most 25 rows, as F10 may
  // make it.
  int MenuRows() const;
  int ListRows = 0;
  int FirstShownRow = 0;

 private:
  // Header, list, prompt block and highlight, on screens that have just been cleared.
  void DrawMenu();
  // Both screens cleared and the menu drawn again, as it stands.
  void RedrawMenu();
  // Shows the header's lines while they take at most `rows` rows; HeaderLines becomes the rows
  // they took. True when the last line shown ran past `rows`.
  bool ShowHeader(int rows);
  void ShowList();
  void ShowPromptBlock();
  // Keeps list row `row` (0-based) among the rows shown; true when the rows shown changed.
  bool ScrollListTo(int row);
  bool IsShown(int position) const;
  int ListTop() const { return HeaderLines + 2; }  // the screen row of the first row shown
  void MoveToEntry(int position);
  // One key of the menu: a digit, a move or Home and End.
  void MenuKey(std::uint8_t key);
  int before_typing_ = 1;  // the highlight before the first digit of TypedNumber

  SelectorParts parts_;
  const ConferenceLists& lists_;
  DoorInfoRecord& door_info_;
  ScreenClearer& clearer_;
};

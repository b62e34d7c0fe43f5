#pragma once
// Door: the conference join and mail scan program's own logic. One instance per program, made in
// main() after the kit and the text macro unit have started.
//
// One run: clear both screens, read this program's own copies of the two BBS records, read the
// conference list (the conferences the caller's access class may join, with their numbers) and
// the node's conference path file (the message-base directory of each number), let the caller
// choose (a direct join named in the BBS command, or the two-column menu), record the choice in
// the drop file, clear again and list the mail for the caller found in the chosen conference's
// message header file.
//
// Terms: a list position is an entry's place 1..ConfCount in the tables below; DoorInfo's
// ConfNumber holds the choice as a list position. A conference number (1..255) serves only to
// match the two list files. A message number is a record's place 1.. in the header file.
//
// The main flow, the records and the lists are in door.cpp, the selector in selector.cpp, the
// mail scan in mail_scan.cpp.
#include <array>
#include <cstdint>

#include "base/short_str.h"
#include "kit/core/records.h"

class Clock;
class Confinement;
class DosFiles;
class Kit;
class LocalConsole;
class MacroUnit;
class Machine;
class Process;
class RecordFiles;
class TextFiles;
class ViewPublisher;

// The services the door uses: the node argument and SYSTEM, the existence tests, the two records
// and the message header file, the list files and the selector's header, the local screen's size
// and cursor (for the menu's layout), and the clock (for the menu's return after a chat).
struct DoorServices {
  Process& process;
  DosFiles& dos;
  RecordFiles& records;
  TextFiles& texts;
  const LocalConsole& console;
  Clock& clock;
  // The rules the door confines itself with once it knows every place its lists name.
  Confinement& confinement;
  // Where the local screen is published for a sysop's viewers; none when it is not.
  ViewPublisher* view = nullptr;
  // The machine's own services, for the program's wiring.
  static DoorServices From(Machine& machine);
};

class Door {
 public:
  static constexpr int kMaxConferences = 100;
  // The lists and the header are read line by line, each line up to 255 characters; what a
  // longer line holds past them is skipped for at most this many bytes before the file is taken
  // to end there, so that a file of one endless line (a sparse file of gigabytes) costs no more.
  static constexpr std::size_t kLongestLineRest = 65536;
  static constexpr int kMaxMail = 1000;
  static constexpr std::size_t kNameWidth = 30;  // a name with its dot leader
  static constexpr std::size_t kPathWidth = 40;

  Door(Kit& kit, MacroUnit& macros, DoorServices services);
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  // The whole flow after the start-up of the kit and the macro unit; returns at its normal end
  // (the caller ends the program with exit code 0).
  void Run();

  // ---- Records -----------------------------------------------------------------------------
  // This program's copies, read from SYSTEM\config.<node> and NodeDir\kvdoor.<node>.
  void ReadRecords();
  ShortStr ConfigFileName() const;
  ShortStr DropFileName() const;
  // The chosen entry's path and name into DoorInfo, and DoorInfo written back to the drop file.
  void RecordChoice();
  BbsConfigRecord BbsConfig;
  DoorInfoRecord DoorInfo;
  // The conference whose choice was recorded (code page 437, without its dot leader); empty
  // until then.
  std::string JoinedConference;

  // ---- Conference lists --------------------------------------------------------------------
  void ReadConferenceList();
  void ReadConferencePaths();
  void Confine();
  ShortStr ConferenceListName() const;  // ConfListDir\<ConfAccess>.nfo
  ShortStr ConferencePathName() const;  // SYSTEM\CONFCFG.<node>
  std::int16_t ConfCount = 0;
  std::array<ShortStr, kMaxConferences + 1> ConfNames;  // 1..ConfCount used, 30 characters
  std::array<std::uint8_t, kMaxConferences + 1> ConfNumbers{};
  std::array<ShortStr, kMaxConferences + 1> ConfPaths;  // at most 40 characters; may be empty

  // ---- Conference selector -----------------------------------------------------------------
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

  // ---- Mail scan ---------------------------------------------------------------------------
  // Opening line, summary, result line and, when there is mail, the listing.
  void ScanMail();
  ShortStr HeaderFileName() const;  // DoorInfo.ConfPath\MSGBASE\HEADERS.DAT
  // One listing row for message m, from HeaderRecord.
  void ShowMailRow(std::int32_t m);

  MessageHeader HeaderRecord;
  // The counts and message numbers are kept in 32 bits so that a header file of any size is
  // scanned whole and every message number is shown as it is.
  std::int32_t RecordTotal = 0;
  std::int32_t FirstMsg = 0, LastMsg = 0;
  std::int32_t LastOtherMsg = 0;
  std::int32_t MailCount = 0;  // every message collected, also beyond the first kMaxMail
  std::array<std::int32_t, kMaxMail + 1> MailRecords{};  // 1..min(MailCount, kMaxMail) used

 private:
  // The main flow.
  void ClearScreens(const ShortStr& code);

  // The selector.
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

  // The mail scan.
  // Whether a message to `addressee` is for the caller, whose name is given upper-cased.
  bool IsForCaller(std::string_view addressee, const ShortStr& callerUpper) const;

  Kit& kit_;
  MacroUnit& macros_;
  DoorServices sys_;
};

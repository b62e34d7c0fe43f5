// The door's flow: its own records, the two conference lists, the selector with its menu and the
// recorded choice, and the mail scan of the chosen conference's message header file.
#include "door/door.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "base/ascii.h"
#include "base/str_utils.h"
#include "door/door_texts.h"
#include "kit/core/kit_utils.h"
#include "kit/kit.h"
#include "platform/bios/clock.h"
#include "platform/console/console.h"
#include "platform/dos/record_file.h"
#include "platform/dos/text_file.h"
#include "text/macro_unit.h"

namespace {

using ascii::kReturn;
constexpr std::size_t kMessageSize = MessageHeader::kSize;

// The blank-separated words of a list line. A tab separates words as a blank does, so a line
// laid out with tabs reads the same as one laid out with blanks.
std::vector<ShortStr> Words(const ShortStr& line) {
  std::vector<ShortStr> words;
  ShortStr word;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Empty lines and lines whose first character is ";" are comments. A line of blanks (or tabs)
// holds no entry either and is passed over the same way.
bool IsSkipped(const ShortStr& line) {
  if (line.empty() || line[0] == ';') return true;
  return std::all_of(line.data(), line.data() + line.size(),
                     [](char c) { return c == ' ' || c == '\t'; });
}

// A conference number as the lists give it: the low 8 bits of the word's value.
std::uint8_t ConferenceNumber(const ShortStr& word) {
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(StrToInt(word)) & 0xFFu);
}

// Blanks appended on the right up to `width`; a longer text stays whole.
ShortStr Filled(ShortStr text, std::size_t width) {
  while (text.size() < width) text += ' ';
  return text;
}

// A name word as the menu shows it: right-aligned in 30 columns behind a dot leader and one
// blank, "_" read as a blank; a name of 29 characters or more loses its end instead.
ShortStr FormatName(const ShortStr& word) {
  ShortStr text;
  for (std::size_t i = 0; i + word.size() + 1 < Door::kNameWidth; ++i) text += '.';
  text += ' ';
  text += word;
  text.Truncate(Door::kNameWidth);
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '_') text.SetChar(i, ' ');
  return text;
}

}  // namespace

Door::Door(Kit& kit, MacroUnit& macros) : kit_(kit), macros_(macros) {}

// ---- Main flow ---------------------------------------------------------------------------

// A clear sends ESC [2J, which an ANSI BBS terminal follows by homing the cursor; most terminals
// of today (xterm and its kin, telnet clients in them) clear without moving it. The menu places
// its highlight with moves counted from the top row, so the cursor is sent home explicitly.
void Door::ClearScreens(const ShortStr& code) {
  kit_.output().WriteColour(code);
  kit_.output().WriteText(ShortStr("\x1B[H"));
}

void Door::Run() {
  ClearScreens("@CLS@");
  HeaderLines = 0;
  PrevSelection = 1;
  ReadRecords();
  ReadConferenceList();
  ReadConferencePaths();
  if (ConfCount == 0) {
    // Nothing to choose from: say so and leave the drop file as the BBS wrote it.
    macros_.ShowScrambledLine(door_text::NoConference);
    kit_.output().WriteLine("");
    return;
  }
  SelectConference();
  RecordChoice();
  ClearScreens("@cls@");
  ScanMail();
}

ShortStr Door::ConfigFileName() const {
  const Process& process = kit_.machine().process();
  // SYSTEM usually ends in a backslash already; DOS paths read the doubled one as one.
  return process.GetEnv("SYSTEM") + "\\config." + process.Arg(1);
}

ShortStr Door::DropFileName() const {
  return BbsConfig.NodeDir() + "\\kvdoor." + kit_.machine().process().Arg(1);
}

void Door::ReadRecords() {
  DosFiles& dos = kit_.machine().dos();
  RecordFiles& records = kit_.machine().recordFiles();
  // Other nodes read the configuration at the same time: open it deny-none.
  const std::uint8_t mode = dos.FileMode;
  dos.FileMode = dos::kModeShared;
  records.ReadRecord(ConfigFileName(), BbsConfig.data(), BbsConfig.kSize);
  dos.FileMode = mode;
  records.ReadRecord(DropFileName(), DoorInfo.data(), DoorInfo.kSize);
}

// ---- Conference lists --------------------------------------------------------------------

ShortStr Door::ConferenceListName() const {
  return BbsConfig.ConfListDir() + "\\" + DoorInfo.ConfAccess() + ".nfo";
}

ShortStr Door::ConferencePathName() const {
  const Process& process = kit_.machine().process();
  return process.GetEnv("SYSTEM") + "\\CONFCFG." + process.Arg(1);
}

void Door::ReadConferenceList() {
  TextFiles& texts = kit_.machine().textFiles();
  TextFile file;
  texts.Assign(file, ConferenceListName());
  // A list saved by a Linux editor ends its lines with LF alone.
  file.lfEndsLine = true;
  texts.Reset(file);
  ConfCount = 0;
  // The tables hold kMaxConferences entries; lines after the last one that fits are not read.
  while (ConfCount < kMaxConferences && !texts.Eof(file)) {
    const ShortStr line = texts.ReadLine(file);
    if (IsSkipped(line)) continue;
    const std::vector<ShortStr> words = Words(line);
    const std::uint8_t number = words.size() > 1 ? ConferenceNumber(words[1]) : 0;
    // Number 0 (or no number at all) ends the list.
    if (number == 0) break;
    ++ConfCount;
    ConfNumbers[ConfCount] = number;
    ConfNames[ConfCount] = FormatName(words.size() > 2 ? words[2] : ShortStr());
  }
  texts.Close(file);
}

void Door::ReadConferencePaths() {
  TextFiles& texts = kit_.machine().textFiles();
  TextFile file;
  texts.Assign(file, ConferencePathName());
  file.lfEndsLine = true;
  texts.Reset(file);
  while (!texts.Eof(file)) {
    const ShortStr line = texts.ReadLine(file);
    if (IsSkipped(line)) continue;
    const std::vector<ShortStr> words = Words(line);
    // A line without its fourth word names no directory; it changes nothing.
    if (words.size() < 4) continue;
    const std::uint8_t number = ConferenceNumber(words[1]);
    ShortStr path = words[3];
    path.Truncate(kPathWidth);
    for (int k = 1; k <= ConfCount; ++k)
      if (ConfNumbers[k] == number) ConfPaths[k] = path;
  }
  texts.Close(file);
}

// ---- Selector ----------------------------------------------------------------------------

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
  const int local = std::min(kit_.machine().console().Rows() - kStatusRows, kFullWindowRows);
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

  // Something the key poll writes (the two-minute warning, a sysop's macro, a chat) lies over
  // the menu and may have scrolled it, and F10 moves the local window under the picture, so
  // that its rows count from elsewhere. What was written stays for the caller to read; the next
  // key draws the menu again before it acts, so that no key acts on a menu the screen does not
  // show. A chat has been read as it went: a moment after its end the menu comes back by itself.
  Clock& clock = kit_.machine().clock();
  bool disturbed = false;
  bool redrawTimed = false;  // after a chat: the menu comes back at redrawTick
  std::int32_t redrawTick = 0;
  bool drawnUnderStatus = kit_.state().DoorInfo.StatusLineOn();
  for (;;) {
    if (PrevSelection != DoorInfo.ConfNumber()) DrawSelection();
    const std::uint64_t writes = kit_.output().Writes();
    const std::uint32_t chats = kit_.state().ChatsOpened;
    const std::uint8_t key = kit_.poll().PollKey();
    const KitState& k = kit_.state();
    if (kit_.output().Writes() != writes) {
      // A key taken in the same poll came while the menu was being covered: it does nothing.
      disturbed = true;
      if (k.ChatsOpened != chats) {
        redrawTimed = true;
        redrawTick = clock.Ticks() + kChatEndTicks;
      }
      continue;
    }
    if (disturbed || k.DoorInfo.StatusLineOn() != drawnUnderStatus) {
      const bool pressed =
          key != 0 || k.KeyUp || k.KeyDown || k.KeyLeft || k.KeyRight || k.KeyHome || k.KeyEnd;
      if (!pressed && !(redrawTimed && clock.Ticks() - redrawTick >= 0)) continue;
      RedrawMenu();
      disturbed = false;
      redrawTimed = false;
      drawnUnderStatus = k.DoorInfo.StatusLineOn();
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
      kit_.output().WriteText(ShortStr("\x1B[") + IntToStr(row) + ";1H\x1B[K");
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
  if (!FileExists(kit_.machine().dos(), HeaderFile)) return false;
  const LocalConsole& console = kit_.machine().console();
  TextFiles& texts = kit_.machine().textFiles();
  TextFile file;
  texts.Assign(file, HeaderFile);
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
    const ShortStr rowStart = ShortStr("\x1B[") + IntToStr(ListTop() + i);
    if (paged) {
      // The rows shown before hold other entries: each is cleared, and the first and the last
      // say when the list goes on above or below them.
      out.WriteText(rowStart + ";1H\x1B[K");
      if (i == 0 && row > 0) macros_.ShowScrambled(MoreAbove);
      if (i == ListRows - 1 && row < totalRows - 1) macros_.ShowScrambled(MoreBelow);
    }
    if (k > ConfCount) continue;
    out.WriteText(rowStart + ";4H");
    macros_.ShowText(Plain(LeftPrefix) + NumberText(k) + Plain(Separator) + ConfNames[k]);
    if (k == ConfCount) continue;
    macros_.ShowText(Plain(RightPrefix) + NumberText(k + 1) + Plain(Separator) + ConfNames[k + 1]);
  }
}

void Door::ShowPromptBlock() {
  using namespace door_text;
  const int row = ListTop() + ListRows + (ConfCount % 2 == 0 ? 1 : 0);
  kit_.output().WriteText(ShortStr("\x1B[") + IntToStr(row) + ";1H");
  macros_.ShowScrambled(Rule);
  macros_.ShowScrambled(SelectionLabel);
  // The selection's name is written right after the label: remember the place.
  kit_.output().WriteLine(ShortStr("\x1B[s"));
  macros_.ShowScrambled(Rule);
  macros_.ShowText(Plain(KeyHelpFirst) + kTwoHeadedArrow + Plain(KeyHelpSecond));
  macros_.ShowScrambled(PromptClosing);
}

void Door::MoveToEntry(int position) {
  const int row = ListTop() + (position - 1) / 2 - FirstShownRow;
  kit_.output().WriteText(ShortStr("\x1B[") + IntToStr(row) + (position % 2 != 0 ? ";3H" : ";42H"));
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

  kit_.output().WriteText(ShortStr("\x1B[u\x1B[K "));
  const ShortStr& name = ConfNames[current];
  const std::size_t blank = name.Find(' ');
  if (blank != std::string_view::npos)
    for (std::size_t i = blank + 1; i < name.size(); ++i)
      macros_.ShowText(ShortStr("@X0E") + name[i]);
  kit_.output().WriteLine("");
}

void Door::RecordChoice() {
  const int chosen = DoorInfo.ConfNumber();
  DoorInfo.SetConfPath(ConfPaths[chosen]);
  DoorInfo.SetConfName(ConfNames[chosen]);
  kit_.machine().recordFiles().WriteRecord(DropFileName(), DoorInfo.data(), DoorInfo.kSize);
  // A sysop's board of every node shows the conference joined, by its name without the dot
  // leader it is listed with.
  if (ViewPublisher* view = kit_.machine().viewPublisher()) {
    std::string_view name = ConfNames[chosen].view();
    name.remove_prefix(std::min(name.find_first_not_of(". "), name.size()));
    view->SetConference(name);
  }
}

// ---- Mail scan ---------------------------------------------------------------------------

ShortStr Door::HeaderFileName() const {
  return DoorInfo.ConfPath() + "\\MSGBASE\\HEADERS.DAT";
}

bool Door::IsForCaller(std::string_view addressee, const ShortStr& callerUpper) const {
  // Upper-casing keeps the length, so an addressee of another length than the caller's name and
  // "EALL" is for someone else; most headers are, and need no upper-casing.
  if (addressee.size() != callerUpper.size() && addressee.size() != 4) return false;
  const ShortStr to = UpperCase(ShortStr(addressee));
  return to == callerUpper || to == "EALL";
}

void Door::ScanMail() {
  using namespace door_text;
  RecordFiles& records = kit_.machine().recordFiles();
  macros_.ShowText(Plain(OpenBefore) + DoorInfo.ConfPath() + Plain(OpenAfter));
  kit_.output().WriteLine("");
  MailCount = 0;
  LastOtherMsg = 0;

  if (!FileExists(kit_.machine().dos(), DoorInfo.ConfPath() + "\\msgbase\\headers.dat")) {
    macros_.ShowScrambledLine(NoMessageBase);
    kit_.output().WriteLine("");
    return;
  }

  {
    RecordFiles::RecordFile file = records.OpenRecords(HeaderFileName(), kMessageSize);
    RecordTotal = static_cast<std::int32_t>(
        std::min<std::size_t>(file.Count(), std::numeric_limits<std::int32_t>::max()));
    // The caller's name, upper-cased once for the whole pass: nothing in it changes the record.
    const ShortStr callerUpper = UpperCase(DoorInfo.UserName());
    for (std::int32_t n = 1; n <= RecordTotal; ++n) {
      file.Read(static_cast<std::size_t>(n - 1), HeaderRecord.data());
      if (HeaderRecord.Flag() != ' ') continue;
      if (FirstMsg == 0) FirstMsg = n;
      LastMsg = n;
      if (!IsForCaller(HeaderRecord.ToView(), callerUpper)) continue;
      const std::uint8_t status = HeaderRecord.Status();
      if (status == '*' || status == ' ') {
        ++MailCount;
        if (MailCount <= kMaxMail) MailRecords[MailCount] = n;
      } else {
        LastOtherMsg = n;
      }
    }
    file.Close();
  }

  macros_.ShowLine(Plain(SummaryFirst) + IntToStr(FirstMsg) + Plain(SummaryMiddle) +
                   IntToStr(LastMsg) + Plain(SummaryEnd));
  macros_.ShowLine(Plain(SummaryOther) + IntToStr(LastOtherMsg));
  kit_.output().WriteLine("");

  macros_.ShowScrambled(ResultStart);
  if (MailCount == 0) {
    macros_.ShowScrambledLine(ResultNone);
    kit_.output().WriteLine("");
    return;
  }

  RecordFiles::RecordFile file = records.OpenRecords(HeaderFileName(), kMessageSize);
  macros_.ShowScrambledLine(ResultFound);
  macros_.ShowScrambledLine(Headings);
  // The listing holds the first kMaxMail messages; MailCount still counts them all.
  const std::int32_t listed = std::min<std::int32_t>(MailCount, kMaxMail);
  for (std::int32_t k = 1; k <= listed; ++k) {
    file.Read(static_cast<std::size_t>(MailRecords[k] - 1), HeaderRecord.data());
    ShowMailRow(MailRecords[k]);
  }
  file.Close();
  kit_.output().WriteLine("");
  macros_.ShowScrambledLine(ListClosing);
  kit_.output().WriteLine("");
}

void Door::ShowMailRow(std::int32_t m) {
  using namespace door_text;
  // Sender and subject are other callers' text: their colour and value codes are shown as
  // codes, but an embedded command in them (a file shown, a batch file run) is not carried out.
  macros_.ShowText(ShortStr("@x03 ") + Filled(IntToStr(m), 6) + "@x06 :");
  macros_.ShowText(ShortStr("@x03 ") + Filled(HeaderRecord.From(), 31) + " @x06:",
                   EmbeddedCommands::Show);
  const ShortStr to = UpperCase(HeaderRecord.To());
  const ShortStr kind = to == "EALL" ? Plain(KindEall) : to == "ALL" ? Plain(KindAll) : "PRIV8";
  macros_.ShowText(ShortStr("@x03 ") + Filled(kind, 6) + " @x06:");
  macros_.ShowLine(ShortStr("@x03 ") + Filled(HeaderRecord.Subject(), 24) + "@x07",
                   EmbeddedCommands::Show);
}

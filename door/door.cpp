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

void Door::SelectConference() {
  if (const int direct = DirectJoinPosition(); direct != 0) {
    DoorInfo.SetConfNumber(direct);
    return;
  }
  // The BBS may have left a conference that is not on this caller's list: start at the top.
  if (DoorInfo.ConfNumber() < 1 || DoorInfo.ConfNumber() > ConfCount) DoorInfo.SetConfNumber(1);

  ShowHeader();
  kit_.output().WriteLine("");
  ShowList();
  kit_.output().WriteLine("");
  ShowPromptBlock();
  DrawSelection();
  TypedNumber.clear();

  for (;;) {
    if (PrevSelection != DoorInfo.ConfNumber()) DrawSelection();
    const std::uint8_t key = kit_.poll().PollKey();
    const bool left = kit_.state().KeyLeft || key == '<' || key == ',';
    const bool right = kit_.state().KeyRight || key == '>' || key == '.';
    if (key >= '0' && key <= '9') TypedNumber += static_cast<char>(key);
    const int p = DoorInfo.ConfNumber();
    if (kit_.state().KeyUp)
      DoorInfo.SetConfNumber(MovedPosition(Move::Up, p, ConfCount));
    else if (kit_.state().KeyDown)
      DoorInfo.SetConfNumber(MovedPosition(Move::Down, p, ConfCount));
    else if (left)
      DoorInfo.SetConfNumber(MovedPosition(Move::Left, p, ConfCount));
    else if (right)
      DoorInfo.SetConfNumber(MovedPosition(Move::Right, p, ConfCount));
    if (key == kReturn) break;
  }

  if (!TypedNumber.empty()) {
    const std::int32_t typed = StrToInt(TypedNumber);
    if (typed >= 1 && typed <= ConfCount) DoorInfo.SetConfNumber(typed);
  }
}

void Door::ShowHeader() {
  if (!FileExists(kit_.machine().dos(), HeaderFile)) return;
  TextFiles& texts = kit_.machine().textFiles();
  TextFile file;
  texts.Assign(file, HeaderFile);
  texts.Reset(file);
  while (!texts.Eof(file)) {
    const ShortStr line = texts.ReadLine(file);
    ++HeaderLines;
    macros_.ShowLine(line);
  }
  texts.Close(file);
  // A header line can take more than one row: one that runs past the last column, or one whose
  // @TYPE: shows a file. The menu is placed by rows, so it counts the rows the header took.
  const int rowsUsed = kit_.machine().console().WhereY() - 1;
  if (rowsUsed > HeaderLines) HeaderLines = static_cast<std::uint16_t>(rowsUsed);
}

void Door::ShowList() {
  using namespace door_text;
  for (int k = 1; k <= ConfCount; k += 2) {
    kit_.output().WriteText(ShortStr("\x1B[3C"));
    macros_.ShowText(Plain(LeftPrefix) + NumberText(k) + Plain(Separator) + ConfNames[k]);
    if (k == ConfCount) break;
    macros_.ShowLine(Plain(RightPrefix) + NumberText(k + 1) + Plain(Separator) + ConfNames[k + 1]);
  }
}

void Door::ShowPromptBlock() {
  using namespace door_text;
  macros_.ShowScrambled(Rule);
  macros_.ShowScrambled(SelectionLabel);
  // The selection's name is written right after the label: remember the place.
  kit_.output().WriteLine(ShortStr("\x1B[s"));
  macros_.ShowScrambled(Rule);
  macros_.ShowText(Plain(KeyHelpFirst) + kTwoHeadedArrow + Plain(KeyHelpSecond));
  macros_.ShowScrambled(PromptClosing);
}

void Door::MoveToEntry(int position) {
  kit_.output().WriteText(ShortStr("\x1B[") + IntToStr(HeaderLines + 1) + ";1H");
  for (int r = 0; r < (position + 1) / 2; ++r) kit_.output().WriteLine("");
  kit_.output().WriteText(ShortStr(position % 2 != 0 ? "\x1B[2C" : "\x1B[41C"));
}

void Door::DrawSelection() {
  using namespace door_text;
  MoveToEntry(PrevSelection);
  macros_.ShowText(Plain(PlainPrefix) + NumberText(PrevSelection) + Plain(PlainSuffix));
  const int current = DoorInfo.ConfNumber();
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

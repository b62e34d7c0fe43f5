// The door's main flow: its own records, the two conference lists, and the choice written back
// to the drop file. The selector is in selector.cpp, the mail scan in mail_scan.cpp.
#include "door/door.h"

#include <algorithm>
#include <vector>

#include "base/str_utils.h"
#include "door/door_texts.h"
#include "kit/kit.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/process.h"
#include "platform/dos/record_file.h"
#include "platform/dos/text_file.h"
#include "platform/host/confine.h"
#include "platform/machine.h"
#include "text/macro_unit.h"

namespace {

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

DoorServices DoorServices::From(Machine& machine) {
  return DoorServices{
      .process = machine.process(),
      .dos = machine.dos(),
      .records = machine.recordFiles(),
      .texts = machine.textFiles(),
      .console = machine.console(),
      .clock = machine.clock(),
      .confinement = machine.confinement(),
      .view = machine.viewPublisher(),
  };
}

Door::Door(Kit& kit, MacroUnit& macros, DoorServices services)
    : kit_(kit), macros_(macros), sys_(services) {}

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
  Confine();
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

// Every place the records and lists name is known now: each conference's message base joins
// those the kit added, and the door confines itself before it reads the caller's first key.
void Door::Confine() {
  for (int k = 1; k <= ConfCount; ++k) sys_.confinement.AllowBoardPlace(ConfPaths[k]);
  sys_.confinement.Apply();
}

// ---- Records -----------------------------------------------------------------------------

ShortStr Door::ConfigFileName() const {
  const Process& process = sys_.process;
  // SYSTEM usually ends in a backslash already; DOS paths read the doubled one as one.
  return process.GetEnv("SYSTEM") + "\\config." + process.Arg(1);
}

ShortStr Door::DropFileName() const {
  return BbsConfig.NodeDir() + "\\kvdoor." + sys_.process.Arg(1);
}

void Door::ReadRecords() {
  RecordFiles& records = sys_.records;
  {
    // Other nodes read the configuration at the same time: open it deny-none.
    const FileModeScope shared(sys_.dos, dos::kModeShared);
    records.ReadRecord(ConfigFileName(), BbsConfig.data(), BbsConfig.kSize);
  }
  records.ReadRecord(DropFileName(), DoorInfo.data(), DoorInfo.kSize);
}

void Door::RecordChoice() {
  const int chosen = DoorInfo.ConfNumber();
  DoorInfo.SetConfPath(ConfPaths[chosen]);
  DoorInfo.SetConfName(ConfNames[chosen]);
  sys_.records.WriteRecord(DropFileName(), DoorInfo.data(), DoorInfo.kSize);
  // A sysop's board of every node and the call's line in the system log show the conference
  // joined, by its name without the dot leader it is listed with.
  std::string_view name = ConfNames[chosen].view();
  name.remove_prefix(std::min(name.find_first_not_of(". "), name.size()));
  JoinedConference = std::string(name);
  if (sys_.view) sys_.view->SetConference(name);
}

// ---- Conference lists --------------------------------------------------------------------

ShortStr Door::ConferenceListName() const {
  return BbsConfig.ConfListDir() + "\\" + DoorInfo.ConfAccess() + ".nfo";
}

ShortStr Door::ConferencePathName() const {
  const Process& process = sys_.process;
  return process.GetEnv("SYSTEM") + "\\CONFCFG." + process.Arg(1);
}

void Door::ReadConferenceList() {
  TextFiles& texts = sys_.texts;
  TextFile file;
  texts.Assign(file, ConferenceListName());
  // A list saved by a Linux editor ends its lines with LF alone.
  file.lfEndsLine = true;
  file.regularOnly = true;
  file.restLimit = kLongestLineRest;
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
  TextFiles& texts = sys_.texts;
  TextFile file;
  texts.Assign(file, ConferencePathName());
  file.lfEndsLine = true;
  file.regularOnly = true;
  file.restLimit = kLongestLineRest;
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

// The door's main flow: its own records, the steps in order, and the choice written back to the
// drop file.
#include "door/door.h"

#include <algorithm>

#include "door/door_texts.h"
#include "kit/kit.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/process.h"
#include "platform/dos/record_file.h"
#include "platform/host/confine.h"
#include "platform/machine.h"
#include "text/macro_unit.h"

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
    : kit_(kit),
      macros_(macros),
      sys_(services),
      node_(kit.state().Node),
      lists_(services.texts),
      selector_(
          SelectorParts{
              .state = kit.state(),
              .output = kit.output(),
              .poll = kit.poll(),
              .macros = macros,
              .dos = services.dos,
              .texts = services.texts,
              .console = services.console,
              .clock = services.clock,
          },
          lists_, DoorInfo, *this),
      mail_(kit.output(), macros, services.dos, services.records, DoorInfo) {}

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
  selector_.HeaderLines = 0;
  selector_.PrevSelection = 1;
  ReadRecords();
  ReadConferenceList();
  ReadConferencePaths();
  Confine();
  if (lists_.ConfCount == 0) {
    // Nothing to choose from: say so and leave the drop file as the BBS wrote it.
    macros_.ShowScrambledLine(door_text::NoConference);
    kit_.output().WriteLine("");
    return;
  }
  selector_.SelectConference();
  RecordChoice();
  ClearScreens("@cls@");
  mail_.ScanMail();
}

// Every place the records and lists name is known now: each conference's message base joins
// those the kit added, and the door confines itself before it reads the caller's first key.
void Door::Confine() {
  for (int k = 1; k <= lists_.ConfCount; ++k) sys_.confinement.AllowBoardPlace(lists_.ConfPaths[k]);
  sys_.confinement.Apply();
}

// ---- Records -----------------------------------------------------------------------------

ShortStr Door::ConfigFileName() const {
  // SYSTEM usually ends in a backslash already; DOS paths read the doubled one as one.
  return sys_.process.GetEnv("SYSTEM") + "\\config." + node_.Typed;
}

ShortStr Door::DropFileName() const {
  return BbsConfig.NodeDir() + "\\kvdoor." + node_.Typed;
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
  DoorInfo.SetConfPath(lists_.ConfPaths[chosen]);
  DoorInfo.SetConfName(lists_.ConfNames[chosen]);
  sys_.records.WriteRecord(DropFileName(), DoorInfo.data(), DoorInfo.kSize);
  // A sysop's board of every node and the call's line in the system log show the conference
  // joined, by its name without the dot leader it is listed with.
  std::string_view name = lists_.ConfNames[chosen].view();
  name.remove_prefix(std::min(name.find_first_not_of(". "), name.size()));
  JoinedConference = std::string(name);
  if (sys_.view) sys_.view->SetConference(name);
}

// ---- Conference lists --------------------------------------------------------------------

ShortStr Door::ConferenceListName() const {
  return BbsConfig.ConfListDir() + "\\" + DoorInfo.ConfAccess() + ".nfo";
}

ShortStr Door::ConferencePathName() const {
  return sys_.process.GetEnv("SYSTEM") + "\\CONFCFG." + node_.Typed;
}

void Door::ReadConferenceList() {
  lists_.ReadConferenceList(ConferenceListName());
}

void Door::ReadConferencePaths() {
  lists_.ReadConferencePaths(ConferencePathName());
}

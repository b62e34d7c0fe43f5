#pragma once
// Door: the conference join and mail scan program's own flow. One instance per program, made in
// main() after the kit and the text macro unit have started.
//
// One run: clear both screens, read this program's own copies of the two BBS records, read the
// conference list (the conferences the caller's access class may join, with their numbers) and
// the node's conference path file (the message-base directory of each number), let the caller
// choose (a direct join named in the BBS command, or the two-column menu), record the choice in
// the drop file, clear again and list the mail for the caller found in the chosen conference's
// message header file.
//
// The flow owns the records and its three components, each made on the services it uses:
//
//   lists()     ConferenceLists (conference_lists.h), the two list files
//   selector()  ConferenceSelector (selector.h), the direct join or the menu; it clears the
//               screens through the flow (ScreenClearer)
//   mail()      MailScanner (mail_scan.h), the mail scan
//
// DoorInfo's ConfNumber holds the choice as a list position (an entry's place 1..ConfCount).
#include <string>

#include "base/node_arg.h"
#include "base/short_str.h"
#include "door/conference_lists.h"
#include "door/mail_scan.h"
#include "door/screen_clearer.h"
#include "door/selector.h"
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

// The services the door uses: SYSTEM, the existence tests, the two records and the message
// header file, the list files and the selector's header, the local screen's size and cursor (for
// the menu's layout), and the clock (for the menu's return after a chat).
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

class Door final : private ScreenClearer {
 public:
  Door(Kit& kit, MacroUnit& macros, DoorServices services);
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  // The whole flow after the start-up of the kit and the macro unit; returns at its normal end
  // (the caller ends the program with exit code 0).
  void Run();

  // ---- Records -----------------------------------------------------------------------------
  // This program's copies, read from SYSTEM\config.<node> and NodeDir\kvdoor.<node>, the node
  // spelled as the BBS gave it.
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

  ConferenceLists& lists() { return lists_; }
  ConferenceSelector& selector() { return selector_; }
  MailScanner& mail() { return mail_; }

 private:
  // A clear sends the code and then the caller's cursor home.
  void ClearScreens(const ShortStr& code) override;

  Kit& kit_;
  MacroUnit& macros_;
  DoorServices sys_;
  const NodeArg& node_;
  ConferenceLists lists_;
  ConferenceSelector selector_;
  MailScanner mail_;
};

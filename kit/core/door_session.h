#pragma once
// DoorSession: the kit's start-up and shut-down. Start-up reads the node number, the BBS
// directory, the two records, opens the capture file, starts the caller's line and sets up the
// local screen with its status line; when the kit itself ends a call, shut-down writes the drop
// file back with the time that is left and hands the line back (in the back end's order).
//
// Ending the program goes through the halt; a kit shut-down writes the drop file first.
#include <functional>
#include <string>
#include <string_view>

#include "base/short_str.h"
#include "kit/core/call_clock.h"
#include "kit/core/kit_state.h"
#include "kit/core/status_line.h"
#include "kit/core/text_driver.h"

class Confinement;
class DosFiles;
class Halt;
class Link;
class LocalConsole;
class Process;
class RecordFiles;
class TextFiles;

// The DOS services start-up and shut-down use, and where a failure that ends start-up is shown.
struct SessionServices {
  Process& process;
  DosFiles& dos;
  RecordFiles& records;
  TextFiles& texts;
  LocalConsole& console;
  Halt& halt;
  // Where the places the records name are added, for the door's confinement.
  Confinement& confinement;
  // One line on the local screen (and on standard error when the console is headless).
  std::function<void(std::string_view)> report;
};

// The exit codes of the start-up checks that fail, chosen from the range of sysexits(3) so that
// they meet neither a call's end (0), a setting the machine cannot honour (1) nor a run-time
// error's DOS code (2 to 101).
enum class StartupExit : int {
  NoNodeNumber = 64,   // no argument
  BadNodeNumber = 65,  // not a number from 1 to 255
  NoConfig = 66,       // the configuration record is not there
  NoDropFile = 67,     // the drop file is not there
  NoPort = 69,         // no FOSSIL driver for the port, or the UART's port would not open
  NodeBusy = 75,       // another door runs on the node
  NoSystem = 78,       // SYSTEM is not set
};

class DoorSession {
 public:
  DoorSession(KitState& state, Link& link, CallClock& clock, StatusLine& status,
              SharedTextDriver& textDriver, SessionServices services);

  // Installs the capture file's exit procedure, sets StartTick, runs DoorStart.
  void KitInit();
  void DoorStart();
  // Clears the window, writes banner, rule line and message, and ends with the check's exit
  // code; `note` goes to standard error afterwards and says what to fix.
  [[noreturn]] void FatalError(const ShortStr& message, StartupExit code, std::string note);
  // Capture closed, TimeLeft stored, drop file written, link drained and closed (in the back
  // end's order). The caller ends the program with exit code 0 right after.
  void DoorShutdown();
  // DoorShutdown, then exit code 0.
  [[noreturn]] void EndCall();
  // The banner line: the program and its serial back end.
  ShortStr Banner() const;
  ShortStr DropFileName() const;     // BbsConfig.NodeDir + "\KVDOOR." + node
  ShortStr CaptureFileName() const;  // BbsConfig.CaptureDir + "\KVCAP" + node + ".CAP"
  void OpenCapture();
  void CloseCapture();

 private:
  // The places the configuration and the drop file name (the node, list, capture and text
  // directories, the conference's own), which the door reaches once it confines itself.
  void AllowRecordPlaces();
  // DoorStart's last steps: the caller's line started (a failure ends start-up), the local
  // screen's window set below the status line, and the start screen shown (the status line,
  // or a line end) with the kit cursor where the console's stands.
  void StartLine();
  void SetUpWindow();
  void ShowStartScreen();

  KitState& state_;
  Link& link_;
  CallClock& clock_;
  StatusLine& status_;
  SharedTextDriver& text_driver_;
  SessionServices sys_;
};

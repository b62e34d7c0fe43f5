#include "kit/core/door_session.h"

#include <string>

#include "base/cp437.h"
#include "base/str_utils.h"
#include "comm/link.h"
#include "kit/core/kit_utils.h"
#include "platform/console/console.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/halt.h"
#include "platform/dos/process.h"
#include "platform/dos/record_file.h"
#include "platform/dos/text_file.h"
#include "platform/host/confine.h"
#include "platform/machine.h"

namespace {

// Start-up error lines other than the usage line begin with a small filled square and a blank.
constexpr std::string_view kMarker = "\xFE ";
constexpr std::size_t kMaxBbsDir = 80;

ShortStr Marked(std::string_view text) {
  return ShortStr(kMarker) + text;
}

ShortStr Lower(std::string_view text) {
  ShortStr out;
  for (char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

}  // namespace

DoorSession::DoorSession(KitState& state, Link& link, CallClock& clock, StatusLine& status,
                         SharedTextDriver& textDriver, SessionServices services)
    : state_(state),
      link_(link),
      clock_(clock),
      status_(status),
      text_driver_(textDriver),
      sys_(std::move(services)) {}

void DoorSession::KitInit() {
  // The capture copy must reach the file at every end of the program, the door's own normal end
  // and a run-time error included, not only at a kit shut-down.
  sys_.halt.AddExitProc([this] { CloseCapture(); });
  // A start-up that fails on a remote line says so to the caller before the line closes, so
  // that nobody is cut off without a word.
  sys_.halt.AddExitProc([this] {
    if (started_ || !sys_.tellCaller) return;
    const int code = sys_.halt.ExitCode();
    if (code == 0) return;
    const std::string text = RefusalText(code);
    if (!text.empty()) sys_.tellCaller(text);
  });
  clock_.MarkStart();
  DoorStart();
  started_ = true;
}

std::string DoorSession::RefusalText(int code) const {
  if (code == static_cast<int>(StartupExit::NodeBusy)) {
    // A launcher that tries the next node with the same caller says the last word itself.
    if (sys_.process.GetEnv("JOINDOOR_BUSY_QUIET") == "1") return {};
    return "Node " + std::to_string(state_.Node.Number) + " is busy, please call again later.\r\n";
  }
  return std::string(kCannotTakeCallsText);
}

ShortStr DoorSession::Banner() const {
  const std::string_view name = link_.BuildName();
  return ShortStr("joindoor_") + Lower(name) + " - conference join door, " + name +
         " serial back end";
}

ShortStr DoorSession::DropFileName() const {
  return state_.BbsConfig.NodeDir() + "\\KVDOOR." + state_.Node.Decimal;
}

ShortStr DoorSession::CaptureFileName() const {
  return state_.BbsConfig.CaptureDir() + "\\KVCAP" + state_.Node.Decimal + ".CAP";
}

void DoorSession::FatalError(const ShortStr& message, StartupExit code, std::string note) {
  sys_.console.ClrScr();
  const ShortStr banner = Banner();
  sys_.report(banner.view());
  sys_.report(std::string(banner.size(), '-'));
  sys_.report(message.view());
  sys_.halt.ExitNoted(static_cast<int>(code), std::move(note));
}

void DoorSession::DoorStart() {
  Process& process = sys_.process;
  DosFiles& dos = sys_.dos;
  RecordFiles& records = sys_.records;

  // The node number.
  const std::string program = "joindoor_" + std::string(Lower(link_.BuildName()).view());
  if (process.ArgCount() < 1)
    FatalError("Usage  : DOORNAME <Node Number>", StartupExit::NoNodeNumber,
               "no node number: the BBS starts the door with the node number as its argument (" +
                   program + " 1 for node 1)");
  const NodeArg node = NodeArg::FromArgument(process.Arg(1).view());
  if (!node.Named())
    FatalError(Marked("Invalid Node Number!"), StartupExit::BadNodeNumber,
               "\"" + Cp437ToUtf8(node.Typed.view()) +
                   "\" is not a node number: the argument must be a number from 1 to 255");
  state_.Node = node;
  const ShortStr& nodeText = state_.Node.Decimal;

  // The BBS directory, always ending in a backslash.
  state_.BbsDir = process.GetEnv("SYSTEM").Sub(0, kMaxBbsDir);
  if (state_.BbsDir.empty())
    FatalError(Marked("You Must have enviroment SYSTEM set to point to your bbs path!") + "\r\n" +
                   Marked("Example: SET SYSTEM=C:\\BBS\\"),
               StartupExit::NoSystem,
               "SYSTEM is not set: set it to the BBS directory, which holds CONFIG." +
                   std::string(nodeText.view()) + " (SYSTEM=/srv/bbs)");
  if (state_.BbsDir.back() != '\\') {
    state_.BbsDir += '\\';
    state_.BbsDir.Truncate(kMaxBbsDir);
  }

  // The board's directory itself: a SYSTEM that names no directory is said as such, not as a
  // configuration record that is missing.
  if (!dos.IsDirectory(state_.BbsDir))
    FatalError(Marked("Directory Not Found: ") + UpperCase(state_.BbsDir), StartupExit::NoConfig,
               "SYSTEM names no directory: " + dos.MissingNote(state_.BbsDir) +
                   " (SYSTEM names the board's directory, which holds CONFIG." +
                   std::string(nodeText.view()) + ")");

  // The node's configuration. The name holds two backslashes in a row; DOS paths count a run
  // of separators as one.
  const ShortStr configName = state_.BbsDir + "\\CONFIG." + nodeText;
  if (!FileExists(dos, configName))
    FatalError(Marked("File Not Found: ") + UpperCase(state_.BbsDir) + "\\CONFIG." + nodeText,
               StartupExit::NoConfig,
               "the node's configuration record is not there: " + dos.MissingNote(configName));
  // One door on a node: the configuration record stays locked while this one runs.
  bool busy = false;
  if (Status held = dos.HoldLock(configName, &busy); busy) {
    sys_.halt.ExitNoted(static_cast<int>(StartupExit::NodeBusy),
                        "node " + std::string(nodeText.view()) +
                            " is in use: another door runs on it (" + held.error().message + ")");
  }
  state_.BbsConfig.Zero();
  {
    // Other nodes read the same configuration: open it deny-none.
    const FileModeScope shared(dos, dos::kModeShared);
    records.ReadRecord(configName, state_.BbsConfig.data(), state_.BbsConfig.kSize);
  }

  // The drop file, in the node directory the configuration names.
  if (!FileExists(dos, DropFileName()))
    FatalError(
        Marked("File Not Found: ") + UpperCase(state_.BbsConfig.NodeDir()) + "\\KVDOOR." + nodeText,
        StartupExit::NoDropFile,
        "the node's drop file is not there (the configuration's NodeDir names its "
        "directory): " +
            dos.MissingNote(DropFileName()));
  records.ReadRecord(DropFileName(), state_.DoorInfo.data(), state_.DoorInfo.kSize);

  CheckWritable();
  AllowRecordPlaces();
  if (state_.DoorInfo.CaptureOn()) OpenCapture();

  StartLine();
  state_.GraphicsMode = state_.DoorInfo.Graphics() == "ANS" ? "ANS" : "ASC";
  SetUpWindow();
  clock_.StartTimers();
  ShowStartScreen();
}

void DoorSession::CheckWritable() {
  DosFiles& dos = sys_.dos;
  auto check = [&](const ShortStr& name, DosFiles::WriteUse use, std::string_view what) {
    const DosFiles::WriteCheck found = dos.CheckWrite(name, use, state_.BbsDir);
    if (found.ok) return;
    FatalError(Marked("Cannot Write: ") + UpperCase(name), StartupExit::CannotWrite,
               std::string(what) + " cannot be written: " + found.reason +
                   (found.fix.empty() ? std::string() : " (fix: " + found.fix + ")"));
  };
  check(DropFileName(), DosFiles::WriteUse::Replace,
        "the node's drop file, which the door writes back with the caller's choice,");
  if (state_.DoorInfo.CaptureOn())
    check(CaptureFileName(), DosFiles::WriteUse::Extend, "the capture file");
}

void DoorSession::AllowRecordPlaces() {
  Confinement& confinement = sys_.confinement;
  const BbsConfigRecord& config = state_.BbsConfig;
  confinement.AllowBoardPlace(config.NodeDir());
  confinement.AllowBoardPlace(config.ConfListDir());
  confinement.AllowBoardPlace(config.CaptureDir());
  for (int n = 0; n < BbsConfigRecord::kTextDirCount; ++n)
    confinement.AllowBoardPlace(config.TextDir(n));
  confinement.AllowBoardPlace(state_.DoorInfo.ConfPath());
}

void DoorSession::StartLine() {
  // The back end knows which link operations its program makes.
  if (!state_.DoorInfo.LocalMode())
    state_.PortIndex = static_cast<std::uint8_t>(state_.BbsConfig.ComPort() - 1);
  LinkStart start;
  start.comPort = state_.BbsConfig.ComPort();
  start.onlineBaud = state_.DoorInfo.OnlineBaud();
  start.localMode = state_.DoorInfo.LocalMode();
  start.uartBase = static_cast<std::uint16_t>(StrToInt(state_.BbsConfig.UartBase()));
  start.uartIrq = state_.BbsConfig.UartIrq();
  start.uartVector = static_cast<std::uint8_t>(StrToInt(state_.BbsConfig.UartVector()));
  start.lineParity = static_cast<char>(state_.BbsConfig.LineParity());
  start.lineDataBits = state_.BbsConfig.LineDataBits();
  start.lineStopBits = state_.BbsConfig.LineStopBits();
  start.fossilRequired = state_.BbsConfig.FossilRequired();
  const LinkStartResult opened = link_.StartCall(start);
  if (!opened.ok) {
    sys_.report(opened.message.view());
    sys_.halt.ExitNoted(static_cast<int>(StartupExit::NoPort), opened.note);
  }
}

void DoorSession::SetUpWindow() {
  LocalConsole& con = sys_.console;
  // The local screen: where the cursor was, and the window below the status line.
  state_.CursorCol = static_cast<std::uint8_t>(con.WhereX());
  state_.CursorRow = static_cast<std::uint8_t>(con.WhereY());
  state_.ScreenRows = static_cast<std::uint8_t>(con.WindowBottom() - con.WindowTop() + 1);
  if (state_.DoorInfo.StatusLineOn())
    con.SetWindow(1, 3, LocalConsole::kColumns, state_.ScreenRows);
  else
    con.SetWindow(1, 1, LocalConsole::kColumns, state_.ScreenRows);
}

void DoorSession::ShowStartScreen() {
  LocalConsole& con = sys_.console;
  if (state_.DoorInfo.StatusLineOn()) {
    status_.DrawStatus(StatusPart::Background);
    status_.DrawStatus(StatusPart::AllFields);
    // The same screen position as before; on rows 1 and 2 the move falls outside the window
    // and the cursor stays at its top left corner.
    con.GotoXY(state_.CursorCol, state_.CursorRow - 2);
  } else {
    // The row above, then a line end: column 1 of the row the cursor was on (row 1 gives row 2).
    con.GotoXY(state_.CursorCol, state_.CursorRow - 1);
    con.WriteText("\r\n");
  }
  // The kit cursor follows: what is drawn next at the kit cursor lands where the console cursor
  // stands, not at the place the cursor had before the window was set (which may lie under the
  // status line).
  state_.ResyncCursor(con);
}

void DoorSession::OpenCapture() {
  if (state_.CaptureOpen) return;
  const ShortStr name = CaptureFileName();
  const bool exists = FileExists(sys_.dos, name);
  text_driver_.AssignShared(state_.CaptureFile, name);
  if (exists)
    sys_.texts.Append(state_.CaptureFile);
  else
    sys_.texts.Rewrite(state_.CaptureFile);
  state_.CaptureOpen = true;
}

void DoorSession::CloseCapture() {
  if (!state_.CaptureOpen) return;
  // Marked closed first: an I/O error in the close ends the program, and the exit procedure
  // must not try the same close again.
  state_.CaptureOpen = false;
  sys_.texts.Close(state_.CaptureFile);
}

void DoorSession::DoorShutdown() {
  LinkShutdown steps;
  steps.localMode = state_.DoorInfo.LocalMode();
  steps.captureOn = state_.DoorInfo.CaptureOn();
  steps.closeCapture = [this] { CloseCapture(); };
  steps.writeDropFile = [this] {
    state_.DoorInfo.SetTimeLeft(clock_.TimeLeftSecs());
    // Replaced atomically: the BBS never finds a half-written record.
    sys_.records.WriteRecord(DropFileName(), state_.DoorInfo.data(), state_.DoorInfo.kSize);
  };
  link_.EndCall(steps);
}

void DoorSession::EndCall() {
  DoorShutdown();
  sys_.halt.Exit(0);
}

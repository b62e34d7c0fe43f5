// The kit's start-up and shut-down: the node number, the BBS directory, the two records, the
// capture file, the caller's line and the local screen with its status line; and, when the kit
// itself ends a call, the drop file written back with the time that is left.
#include <string>

#include "base/str_utils.h"
#include "kit/core/kit_utils.h"
#include "kit/kit.h"

namespace {

// Start-up error lines other than the usage line begin with a small filled square and a blank.
constexpr std::string_view kMarker = "\xFE ";
constexpr std::size_t kMaxArgument = 80;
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

void Kit::KitInit() {
  // The capture copy must reach the file at every end of the program, the door's own normal end
  // and a run-time error included, not only at a kit shut-down.
  machine_.halt().AddExitProc([this] { CloseCapture(); });
  StartTick = Now();
  DoorStart();
}

ShortStr Kit::Banner() const {
  const std::string_view name = link_.BuildName();
  return ShortStr("joindoor_") + Lower(name) + " - conference join door, " + name +
         " serial back end";
}

ShortStr Kit::DropFileName() const {
  return BbsConfig.NodeDir() + "\\KVDOOR." + IntToStr(NodeNumber);
}

ShortStr Kit::CaptureFileName() const {
  return BbsConfig.CaptureDir() + "\\KVCAP" + IntToStr(NodeNumber) + ".CAP";
}

void Kit::FatalError(const ShortStr& message) {
  machine_.console().ClrScr();
  const ShortStr banner = Banner();
  machine_.ReportLine(banner.view());
  machine_.ReportLine(std::string(banner.size(), '-'));
  machine_.ReportLine(message.view());
  machine_.halt().Exit(0);
}

void Kit::DoorStart() {
  Process& process = machine_.process();
  DosFiles& dos = machine_.dos();
  RecordFiles& records = machine_.recordFiles();
  LocalConsole& con = machine_.console();

  // The node number.
  if (process.ArgCount() < 1) FatalError("Usage  : DOORNAME <Node Number>");
  const std::int32_t node = StrToInt(process.Arg(1).Sub(0, kMaxArgument));
  if (node < 1 || node > 255) FatalError(Marked("Invalid Node Number!"));
  NodeNumber = static_cast<std::uint8_t>(node);
  const ShortStr nodeText = IntToStr(NodeNumber);

  // The BBS directory, always ending in a backslash.
  BbsDir = process.GetEnv("SYSTEM").Sub(0, kMaxBbsDir);
  if (BbsDir.empty())
    FatalError(Marked("You Must have enviroment SYSTEM set to point to your bbs path!") + "\r\n" +
               Marked("Example: SET SYSTEM=C:\\BBS\\"));
  if (BbsDir.back() != '\\') {
    BbsDir += '\\';
    BbsDir.Truncate(kMaxBbsDir);
  }

  // The node's configuration. The name holds two backslashes in a row; DOS paths count a run
  // of separators as one.
  const ShortStr configName = BbsDir + "\\CONFIG." + nodeText;
  if (!FileExists(dos, configName))
    FatalError(Marked("File Not Found: ") + UpperCase(BbsDir) + "\\CONFIG." + nodeText);
  BbsConfig.Zero();
  // Other nodes read the same configuration: open it deny-none.
  const std::uint8_t mode = dos.FileMode;
  dos.FileMode = dos::kModeShared;
  records.ReadRecord(configName, BbsConfig.data(), BbsConfig.kSize);
  dos.FileMode = mode;

  // The drop file, in the node directory the configuration names.
  if (!FileExists(dos, DropFileName()))
    FatalError(Marked("File Not Found: ") + UpperCase(BbsConfig.NodeDir()) + "\\KVDOOR." +
               nodeText);
  records.ReadRecord(DropFileName(), DoorInfo.data(), DoorInfo.kSize);

  if (DoorInfo.CaptureOn()) OpenCapture();

  // The caller's line; the back end knows which link operations its program makes.
  if (!DoorInfo.LocalMode()) PortIndex = static_cast<std::uint8_t>(BbsConfig.ComPort() - 1);
  LinkStart start;
  start.comPort = BbsConfig.ComPort();
  start.onlineBaud = DoorInfo.OnlineBaud();
  start.localMode = DoorInfo.LocalMode();
  start.uartBase = static_cast<std::uint16_t>(StrToInt(BbsConfig.UartBase()));
  start.uartIrq = BbsConfig.UartIrq();
  start.uartVector = static_cast<std::uint8_t>(StrToInt(BbsConfig.UartVector()));
  start.lineParity = static_cast<char>(BbsConfig.LineParity());
  start.lineDataBits = BbsConfig.LineDataBits();
  start.lineStopBits = BbsConfig.LineStopBits();
  start.fossilRequired = BbsConfig.FossilRequired();
  const LinkStartResult opened = link_.StartCall(start);
  if (!opened.ok) {
    machine_.ReportLine(opened.message.view());
    machine_.halt().Exit(0);
  }

  GraphicsMode = DoorInfo.Graphics() == "ANS" ? "ANS" : "ASC";

  // The local screen: where the cursor was, and the window below the status line.
  CursorCol = static_cast<std::uint8_t>(con.WhereX());
  CursorRow = static_cast<std::uint8_t>(con.WhereY());
  ScreenRows = static_cast<std::uint8_t>(con.WindowBottom() - con.WindowTop() + 1);
  if (DoorInfo.StatusLineOn())
    con.SetWindow(1, 3, LocalConsole::kColumns, ScreenRows);
  else
    con.SetWindow(1, 1, LocalConsole::kColumns, ScreenRows);

  StatusTick = ActivityTick = Now();
  TimeWarned = false;

  if (DoorInfo.StatusLineOn()) {
    DrawStatus(4);
    DrawStatus(1);
    // The same screen position as before; on rows 1 and 2 the move falls outside the window
    // and the cursor stays at its top left corner.
    con.GotoXY(CursorCol, CursorRow - 2);
  } else {
    // The row above, then a line end: column 1 of the row the cursor was on (row 1 gives row 2).
    con.GotoXY(CursorCol, CursorRow - 1);
    con.WriteText("\r\n");
  }
  // The kit cursor follows: what is drawn next at the kit cursor lands where the console cursor
  // stands, not at the place the cursor had before the window was set (which may lie under the
  // status line).
  ResyncCursor();
}

void Kit::OpenCapture() {
  if (capture_open_) return;
  const ShortStr name = CaptureFileName();
  const bool exists = FileExists(machine_.dos(), name);
  TextDriver.AssignShared(CaptureFile, name);
  if (exists)
    machine_.textFiles().Append(CaptureFile);
  else
    machine_.textFiles().Rewrite(CaptureFile);
  capture_open_ = true;
}

void Kit::CloseCapture() {
  if (!capture_open_) return;
  // Marked closed first: an I/O error in the close ends the program, and the exit procedure
  // must not try the same close again.
  capture_open_ = false;
  machine_.textFiles().Close(CaptureFile);
}

void Kit::DoorShutdown() {
  LinkShutdown steps;
  steps.localMode = DoorInfo.LocalMode();
  steps.captureOn = DoorInfo.CaptureOn();
  steps.closeCapture = [this] { CloseCapture(); };
  steps.writeDropFile = [this] {
    DoorInfo.SetTimeLeft(TimeLeftSecs());
    // Replaced atomically: the BBS never finds a half-written record.
    machine_.recordFiles().WriteRecord(DropFileName(), DoorInfo.data(), DoorInfo.kSize);
  };
  link_.EndCall(steps);
}

void Kit::EndCall() {
  DoorShutdown();
  machine_.halt().Exit(0);
}

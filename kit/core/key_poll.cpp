// The key poll: the one place where keys come in and where the kit watches the call. Each call
// checks the carrier, takes a key from the caller (turning ANSI cursor keys into direction
// flags) or from the sysop (carrying out the sysop's function keys), runs the clock checks and
// returns at once.
#include <algorithm>

#include "kit/kit.h"

namespace {

constexpr std::uint8_t kEsc = 27;

namespace sysop {
constexpr std::uint8_t kF1 = 59, kF10 = 68;
constexpr std::uint8_t kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79,
                       kDown = 80, kPgDn = 81;
constexpr std::uint8_t kShiftF1 = 84, kShiftF10 = 93, kCtrlF1 = 94, kCtrlF10 = 103;
constexpr std::uint8_t kAltQ = 16, kAltA = 30, kAltS = 31, kAltF = 33, kAltH = 35, kAltC = 46,
                       kAltX = 45;
}  // namespace sysop

constexpr std::int16_t kTimeStep = 300;

}  // namespace

std::uint8_t Kit::PollKey() {
  KeyUp = KeyDown = KeyLeft = KeyRight = KeyHome = KeyEnd = false;
  InputBreak = false;
  std::uint8_t key = 0;
  const bool remote = !DoorInfo.LocalMode();

  if (remote && !link_.PortCarrier()) {
    DoorInfo.SetCarrierLost(true);
    EndCall();
  }

  if (remote && link_.PortCharReady()) {
    key = link_.PortReceiveChar();
    LastKeyLocal = false;
    if (key == kEsc) {
      // A cursor key is ESC and two more characters; when they do not come within a short time
      // the ESC was a plain one.
      const int first = link_.ReceiveWithin(kEscapeWaitTicks);
      const int second = first < 0 ? -1 : link_.ReceiveWithin(kEscapeWaitTicks);
      if (first >= 0 && second >= 0 && first == '[') {
        switch (second) {
          case 'A':
            KeyUp = true;
            break;
          case 'B':
            KeyDown = true;
            break;
          case 'C':
            KeyRight = true;
            break;
          case 'D':
            KeyLeft = true;
            break;
          case 'H':
            KeyHome = true;
            break;
          case 'K':
            KeyEnd = true;
            break;
          default:
            break;
        }
      } else if (second < 0 && !link_.PortCarrier()) {
        // The line dropped while the rest of the sequence was awaited: the caller is gone, and
        // the half sequence must not reach the door as a key of its own.
        DoorInfo.SetCarrierLost(true);
        EndCall();
      }
    }
  }

  Keyboard& keys = machine_.keyboard();
  if (keys.KeyPressed()) {
    key = keys.ReadKey();
    LastKeyLocal = true;
    if (key == kEsc && ChatActive) {
      InputBreak = true;
      ChatActive = false;
      SysopChat();
    } else if (key == 0 && keys.KeyPressed()) {
      SysopKey(keys.ReadKey());
      key = 0;
    }
  }

  ClockChecks(key);
  return key;
}

void Kit::SysopKey(std::uint8_t scan) {
  auto refreshFlags = [this] {
    if (DoorInfo.StatusLineOn()) DrawStatus(5);
  };
  if (scan >= sysop::kShiftF1 && scan <= sysop::kShiftF10) {
    WriteColour(BbsConfig.SysopMacro(scan - sysop::kShiftF1 + 1));
    InputBreak = true;
    return;
  }
  if (scan >= sysop::kCtrlF1 && scan <= sysop::kCtrlF10) {
    WriteColour(BbsConfig.SysopMacro(scan - sysop::kCtrlF1 + 11));
    InputBreak = true;
    return;
  }
  switch (scan) {
    case sysop::kF1:
      InputBreak = true;
      ChatActive = !ChatActive;
      SysopChat();
      InputBreak = true;
      break;
    case sysop::kF10:
      ToggleStatusLine();
      break;
    case sysop::kUp:
      KeyUp = true;
      break;
    case sysop::kDown:
      KeyDown = true;
      break;
    case sysop::kLeft:
      KeyLeft = true;
      break;
    case sysop::kRight:
      KeyRight = true;
      break;
    case sysop::kHome:
      KeyHome = true;
      break;
    case sysop::kEnd:
      KeyEnd = true;
      break;
    case sysop::kPgUp:
      AdjustTime(kTimeStep);
      break;
    case sysop::kPgDn:
      AdjustTime(-kTimeStep);
      break;
    case sysop::kAltA:
      GraphicsMode = GraphicsMode == "ANS" ? "ASC" : "ANS";
      refreshFlags();
      break;
    case sysop::kAltS:
      DoorInfo.SetFlagS(!DoorInfo.FlagS());
      refreshFlags();
      break;
    case sysop::kAltF:
      DoorInfo.SetFlagF(!DoorInfo.FlagF());
      refreshFlags();
      break;
    case sysop::kAltC:
      DoorInfo.SetFlagC(!DoorInfo.FlagC());
      refreshFlags();
      break;
    case sysop::kAltQ:
      DoorInfo.SetCaptureOn(!DoorInfo.CaptureOn());
      if (DoorInfo.CaptureOn())
        OpenCapture();
      else
        CloseCapture();
      refreshFlags();
      break;
    case sysop::kAltH:
    case sysop::kAltX:
      // A hang-up signal drops the line and puts Alt-H in the keyboard at the same moment, so
      // the key may be taken in the poll whose carrier check came just before the drop. A call
      // whose line is gone is a carrier loss, whichever of the two ended it.
      if (!DoorInfo.LocalMode() && !link_.PortCarrier()) DoorInfo.SetCarrierLost(true);
      EndCall();
    default:
      break;
  }
}

void Kit::ToggleStatusLine() {
  LocalConsole& con = machine_.console();
  // The full-screen window is a fixed 25 rows here, also on a taller screen. A terminal may
  // give a screen of fewer rows than a PC ever had; there the window is the whole screen, as a
  // window larger than the screen would be refused and leave the status rows outside it.
  constexpr int kFullRows = 25;
  const int fullRows = std::min(kFullRows, con.Rows());
  const int x = con.WhereX();
  const int y = con.WhereY();
  if (DoorInfo.StatusLineOn()) {
    DoorInfo.SetStatusLineOn(false);
    con.SetWindow(1, 1, LocalConsole::kColumns, fullRows);
    DrawStatus(6);
    con.GotoXY(x, y + 2);
  } else {
    DoorInfo.SetStatusLineOn(true);
    RestoreWindow();
    DrawStatus(4);
    DrawStatus(1);
    con.GotoXY(x, y - 2);
  }
}

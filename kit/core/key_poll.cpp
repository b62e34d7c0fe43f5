#include "kit/core/key_poll.h"

#include <algorithm>

#include "comm/link.h"
#include "platform/console/console.h"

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

KeyPoll::KeyPoll(KitState& state, Link& link, Keyboard& keyboard, LocalConsole& console,
                 CallClock& clock, StatusLine& status, DoorSession& session, Chat& chat,
                 KitWriter& writer)
    : state_(state),
      link_(link),
      keyboard_(keyboard),
      console_(console),
      clock_(clock),
      status_(status),
      session_(session),
      chat_(chat),
      writer_(writer) {}

std::uint8_t KeyPoll::PollKey() {
  state_.KeyUp = state_.KeyDown = state_.KeyLeft = state_.KeyRight = state_.KeyHome =
      state_.KeyEnd = false;
  state_.InputBreak = false;
  std::uint8_t key = 0;
  const bool remote = !state_.DoorInfo.LocalMode();

  if (remote && !link_.PortCarrier()) {
    state_.DoorInfo.SetCarrierLost(true);
    session_.EndCall();
  }

  if (remote && link_.PortCharReady()) {
    key = link_.PortReceiveChar();
    state_.LastKeyLocal = false;
    if (key == kEsc) {
      // A cursor key is ESC and two more characters; when they do not come within a short time
      // the ESC was a plain one.
      const int first = link_.ReceiveWithin(kEscapeWaitTicks);
      const int second = first < 0 ? -1 : link_.ReceiveWithin(kEscapeWaitTicks);
      if (first >= 0 && second >= 0 && first == '[') {
        switch (second) {
          case 'A':
            state_.KeyUp = true;
            break;
          case 'B':
            state_.KeyDown = true;
            break;
          case 'C':
            state_.KeyRight = true;
            break;
          case 'D':
            state_.KeyLeft = true;
            break;
          case 'H':
            state_.KeyHome = true;
            break;
          case 'K':
            state_.KeyEnd = true;
            break;
          default:
            break;
        }
      } else if (second < 0 && !link_.PortCarrier()) {
        // The line dropped while the rest of the sequence was awaited: the caller is gone, and
        // the half sequence must not reach the door as a key of its own.
        state_.DoorInfo.SetCarrierLost(true);
        session_.EndCall();
      }
    }
  }

  Keyboard& keys = keyboard_;
  if (keys.KeyPressed()) {
    key = keys.ReadKey();
    state_.LastKeyLocal = true;
    if (key == kEsc && state_.ChatActive) {
      state_.InputBreak = true;
      state_.ChatActive = false;
      chat_.SysopChat();
    } else if (key == 0 && keys.KeyPressed()) {
      SysopKey(keys.ReadKey());
      key = 0;
    }
  }

  clock_.ClockChecks(key);
  return key;
}

void KeyPoll::SysopKey(std::uint8_t scan) {
  auto refreshFlags = [this] {
    if (state_.DoorInfo.StatusLineOn()) status_.DrawStatus(StatusPart::Flags);
  };
  if (scan >= sysop::kShiftF1 && scan <= sysop::kShiftF10) {
    writer_.WriteColour(state_.BbsConfig.SysopMacro(scan - sysop::kShiftF1 + 1));
    state_.InputBreak = true;
    return;
  }
  if (scan >= sysop::kCtrlF1 && scan <= sysop::kCtrlF10) {
    writer_.WriteColour(state_.BbsConfig.SysopMacro(scan - sysop::kCtrlF1 + 11));
    state_.InputBreak = true;
    return;
  }
  switch (scan) {
    case sysop::kF1:
      state_.InputBreak = true;
      state_.ChatActive = !state_.ChatActive;
      chat_.SysopChat();
      state_.InputBreak = true;
      break;
    case sysop::kF10:
      ToggleStatusLine();
      break;
    case sysop::kUp:
      state_.KeyUp = true;
      break;
    case sysop::kDown:
      state_.KeyDown = true;
      break;
    case sysop::kLeft:
      state_.KeyLeft = true;
      break;
    case sysop::kRight:
      state_.KeyRight = true;
      break;
    case sysop::kHome:
      state_.KeyHome = true;
      break;
    case sysop::kEnd:
      state_.KeyEnd = true;
      break;
    case sysop::kPgUp:
      clock_.AdjustTime(kTimeStep);
      break;
    case sysop::kPgDn:
      clock_.AdjustTime(-kTimeStep);
      break;
    case sysop::kAltA:
      state_.GraphicsMode = state_.GraphicsMode == "ANS" ? "ASC" : "ANS";
      refreshFlags();
      break;
    case sysop::kAltS:
      state_.DoorInfo.SetFlagS(!state_.DoorInfo.FlagS());
      refreshFlags();
      break;
    case sysop::kAltF:
      state_.DoorInfo.SetFlagF(!state_.DoorInfo.FlagF());
      refreshFlags();
      break;
    case sysop::kAltC:
      state_.DoorInfo.SetFlagC(!state_.DoorInfo.FlagC());
      refreshFlags();
      break;
    case sysop::kAltQ:
      state_.DoorInfo.SetCaptureOn(!state_.DoorInfo.CaptureOn());
      if (state_.DoorInfo.CaptureOn())
        session_.OpenCapture();
      else
        session_.CloseCapture();
      refreshFlags();
      break;
    case sysop::kAltH:
    case sysop::kAltX:
      // A hang-up signal drops the line and puts Alt-H in the keyboard at the same moment, so
      // the key may be taken in the poll whose carrier check came just before the drop. A call
      // whose line is gone is a carrier loss, whichever of the two ended it.
      if (!state_.DoorInfo.LocalMode() && !link_.PortCarrier())
        state_.DoorInfo.SetCarrierLost(true);
      session_.EndCall();
    default:
      break;
  }
}

void KeyPoll::ToggleStatusLine() {
  LocalConsole& con = console_;
  // The full-screen window is a fixed 25 rows here, also on a taller screen. A terminal may
  // give a screen of fewer rows than a PC ever had; there the window is the whole screen, as a
  // window larger than the screen would be refused and leave the status rows outside it.
  constexpr int kFullRows = 25;
  const int fullRows = std::min(kFullRows, con.Rows());
  const int x = con.WhereX();
  const int y = con.WhereY();
  if (state_.DoorInfo.StatusLineOn()) {
    state_.DoorInfo.SetStatusLineOn(false);
    con.SetWindow(1, 1, LocalConsole::kColumns, fullRows);
    status_.DrawStatus(StatusPart::Hidden);
    con.GotoXY(x, y + 2);
  } else {
    state_.DoorInfo.SetStatusLineOn(true);
    status_.RestoreWindow();
    status_.DrawStatus(StatusPart::Background);
    status_.DrawStatus(StatusPart::AllFields);
    con.GotoXY(x, y - 2);
  }
}

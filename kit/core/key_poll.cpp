#include "kit/core/key_poll.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "comm/link.h"
#include "platform/console/console.h"

namespace {

using ascii::kEsc;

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
  state_.ClearDirections();
  state_.InputBreak = false;
  std::uint8_t key = 0;
  const bool remote = !state_.DoorInfo.LocalMode();

  if (remote && !link_.PortCarrier()) {
    state_.DoorInfo.SetCarrierLost(true);
    session_.EndCall();
  }

  // A poll takes one key. A sysop's key that waits already goes first and the caller's stays
  // for the next poll; one that comes while this poll takes the caller's waits for the next, so
  // that neither is lost and a caller who types on cannot keep the sysop's keys out. The
  // keyboard is tested either way: its test takes in what the terminal and viewers sent.
  Keyboard& keys = keyboard_;
  const bool sysopWaiting = keys.Pending() > 0;
  bool callerKey = false;
  if (remote && !sysopWaiting && (held_ || link_.PortCharReady())) {
    callerKey = true;
    if (held_) {
      key = *held_;
      held_.reset();
    } else {
      key = link_.PortReceiveChar();
    }
    state_.LastKeyLocal = false;
    if (key == kEsc) ReadEscapeSequence();
  }

  if (keys.KeyPressed() && !callerKey) {
    key = keys.ReadKey();
    state_.LastKeyLocal = true;
    if (key == kEsc && state_.ChatActive) {
      state_.InputBreak = true;
      state_.ChatActive = false;
      chat_.SysopChat();
    } else if (key == 0 && keys.KeyPressed()) {
      SysopKey(static_cast<Scan>(keys.ReadKey()));
      key = 0;
    }
  }

  clock_.ClockChecks(key);
  return key;
}

void KeyPoll::ReadEscapeSequence() {
  enum class Kind : std::uint8_t { Csi, Ss3, Escape };
  constexpr std::size_t kBodyCap = 8;  // longer bodies name no key of ours
  const std::int32_t start = clock_.Now();
  // The next byte, each waited for a short time and all of them within the sequence's time;
  // -1 when none came. The line dropping meanwhile ends the call: the caller is gone, and a half
  // sequence must not reach the door as a key of its own.
  auto next = [&]() -> int {
    const std::int32_t left = kEscapeSequenceTicks - (clock_.Now() - start);
    const int c = left > 0 ? link_.ReceiveWithin(std::min(kEscapeWaitTicks, left)) : -1;
    if (c < 0 && !link_.PortCarrier()) {
      state_.DoorInfo.SetCarrierLost(true);
      session_.EndCall();
    }
    return c;
  };
  const auto within = [](int c, int low, int high) { return c >= low && c <= high; };

  int c = next();
  if (c < 0) return;  // a plain ESC, or a sequence cut short: nothing more is taken
  Kind kind = Kind::Escape;
  if (c == '[') {
    kind = Kind::Csi;
  } else if (c == 'O') {
    kind = Kind::Ss3;
  } else if (within(c, 0x30, 0x7E)) {
    return;  // ESC and one byte (what a terminal sends for Alt and a key)
  } else if (!within(c, 0x20, 0x2F)) {
    held_ = static_cast<std::uint8_t>(c);
    return;
  }
  // Parameter and intermediate bytes up to the final one.
  std::string body;
  for (;;) {
    c = next();
    if (c < 0) return;
    const bool more = kind == Kind::Escape ? within(c, 0x20, 0x2F) : within(c, 0x20, 0x3F);
    if (more) {
      if (body.size() < kBodyCap) body += static_cast<char>(c);
      continue;
    }
    if (!within(c, kind == Kind::Escape ? 0x30 : 0x40, 0x7E)) {
      held_ = static_cast<std::uint8_t>(c);
      return;
    }
    break;
  }
  if (kind != Kind::Csi) return;
  body += static_cast<char>(c);
  // The PC's cursor keys, and Home and End as other terminals send them.
  if (body == "A") state_.SetDirection(Direction::Up);
  if (body == "B") state_.SetDirection(Direction::Down);
  if (body == "C") state_.SetDirection(Direction::Right);
  if (body == "D") state_.SetDirection(Direction::Left);
  if (body == "H" || body == "1~" || body == "7~") state_.SetDirection(Direction::Home);
  if (body == "K" || body == "F" || body == "4~" || body == "8~")
    state_.SetDirection(Direction::End);
}

namespace {

// The direction a sysop's cursor key stands for.
std::optional<Direction> DirectionOf(Scan key) {
  switch (key) {
    case Scan::Up:
      return Direction::Up;
    case Scan::Down:
      return Direction::Down;
    case Scan::Left:
      return Direction::Left;
    case Scan::Right:
      return Direction::Right;
    case Scan::Home:
      return Direction::Home;
    case Scan::End:
      return Direction::End;
    default:
      return std::nullopt;
  }
}

}  // namespace

void KeyPoll::SysopKey(Scan key) {
  auto refreshFlags = [this] {
    if (state_.DoorInfo.StatusLineOn()) status_.DrawStatus(StatusPart::Flags);
  };
  const std::uint8_t scan = ScanCode(key);
  if (key >= Scan::ShiftF1 && key <= Scan::ShiftF10) {
    writer_.WriteColour(state_.BbsConfig.SysopMacro(scan - ScanCode(Scan::ShiftF1) + 1));
    state_.InputBreak = true;
    return;
  }
  if (key >= Scan::CtrlF1 && key <= Scan::CtrlF10) {
    writer_.WriteColour(state_.BbsConfig.SysopMacro(scan - ScanCode(Scan::CtrlF1) + 11));
    state_.InputBreak = true;
    return;
  }
  if (const std::optional<Direction> direction = DirectionOf(key)) {
    state_.SetDirection(*direction);
    return;
  }
  switch (key) {
    case Scan::F1:
      state_.InputBreak = true;
      state_.ChatActive = !state_.ChatActive;
      chat_.SysopChat();
      state_.InputBreak = true;
      break;
    case Scan::F10:
      ToggleStatusLine();
      break;
    case Scan::PgUp:
      clock_.AdjustTime(kTimeStep);
      break;
    case Scan::PgDn:
      clock_.AdjustTime(-kTimeStep);
      break;
    case Scan::AltA:
      state_.GraphicsMode = state_.GraphicsMode == "ANS" ? "ASC" : "ANS";
      refreshFlags();
      break;
    case Scan::AltS:
      state_.DoorInfo.SetFlagS(!state_.DoorInfo.FlagS());
      refreshFlags();
      break;
    case Scan::AltF:
      state_.DoorInfo.SetFlagF(!state_.DoorInfo.FlagF());
      refreshFlags();
      break;
    case Scan::AltC:
      state_.DoorInfo.SetFlagC(!state_.DoorInfo.FlagC());
      refreshFlags();
      break;
    case Scan::AltQ:
      ToggleCapture();
      refreshFlags();
      break;
    case Scan::AltH:
    case Scan::AltX:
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

void KeyPoll::ToggleCapture() {
  state_.DoorInfo.SetCaptureOn(!state_.DoorInfo.CaptureOn());
  if (state_.DoorInfo.CaptureOn())
    session_.OpenCapture();
  else
    session_.CloseCapture();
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

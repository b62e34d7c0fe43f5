#pragma once
// KeyPoll: the one place where keys come in and where the kit watches the call. Each PollKey
// checks the carrier, takes a key from the caller (turning ANSI cursor keys into direction
// flags) or from the sysop (carrying out the sysop's function keys), runs the clock checks and
// returns at once.
#include <cstdint>

#include "base/pc_keys.h"
#include "kit/core/call_clock.h"
#include "kit/core/chat.h"
#include "kit/core/door_session.h"
#include "kit/core/kit_state.h"
#include "kit/core/kit_writer.h"
#include "kit/core/status_line.h"

class Keyboard;
class Link;
class LocalConsole;

class KeyPoll {
 public:
  KeyPoll(KitState& state, Link& link, Keyboard& keyboard, LocalConsole& console, CallClock& clock,
          StatusLine& status, DoorSession& session, Chat& chat, KitWriter& writer);

  // How long the poll waits for the two characters after a caller's ESC.
  static constexpr std::int32_t kEscapeWaitTicks = 4;  // about 0.22 s

  std::uint8_t PollKey();
  void SysopKey(Scan key);
  void ToggleStatusLine();  // F10

 private:
  KitState& state_;
  Link& link_;
  Keyboard& keyboard_;
  LocalConsole& console_;
  CallClock& clock_;
  StatusLine& status_;
  DoorSession& session_;
  Chat& chat_;
  KitWriter& writer_;
};

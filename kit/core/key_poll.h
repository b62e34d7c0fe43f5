#pragma once
// KeyPoll: the one place where keys come in and where the kit watches the call. Each PollKey
// checks the carrier, takes a key from the caller (turning ANSI cursor keys into direction
// flags) or from the sysop (carrying out the sysop's function keys), runs the clock checks and
// returns at once.
//
// A caller's ESC starts an escape sequence (ECMA-48): ESC "[" (CSI) or ESC "O" (SS3), parameter
// bytes 30h-3Fh, intermediate bytes 20h-2Fh and one final byte 40h-7Eh; or ESC, intermediate
// bytes and a final byte 30h-7Eh. The poll takes the whole sequence, so that no part of a key it
// does not know (a function key, a modified cursor key, a terminal's answer) reaches the door as
// typing; a byte that cannot belong to it ends it and is the caller's next key.
#include <cstdint>
#include <optional>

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

  // How long the poll waits for each byte of the sequence after a caller's ESC, and for the
  // whole sequence.
  static constexpr std::int32_t kEscapeWaitTicks = 4;      // about 0.22 s
  static constexpr std::int32_t kEscapeSequenceTicks = 9;  // about 0.5 s

  std::uint8_t PollKey();
  void SysopKey(Scan key);
  void ToggleStatusLine();  // F10

 private:
  // Takes the rest of the sequence that a caller's ESC starts and sets the direction flag of a
  // cursor key.
  void ReadEscapeSequence();
  // Alt-Q: the caller's text copied to the capture file, or no longer.
  void ToggleCapture();

  // A byte that ended a caller's escape sequence without belonging to it: the caller's next key.
  std::optional<std::uint8_t> held_;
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

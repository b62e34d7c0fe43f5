#pragma once
// FossilDriver: the resident FOSSIL driver on INT 14h. A register-level call: AH the function,
// DX the 0-based port, AL the data. It serves every wired serial port over its line:
//   00h set line (AL line code), 01h send waiting for room (returns AH bits 5 and 6 only),
//   02h receive waiting for a byte,
//   03h status (AH bit 0 a byte waiting, bit 5/6 output room/empty; AL bit 7 carrier),
//   04h initialise (AX = 1954h), 05h de-initialise, 06h DTR (AL 1 raise, 0 lower),
//   08h flush output (returns when the line has sent everything), 09h purge output,
//   0Ah purge input,
//   0Bh send without waiting (AX 1 taken, 0 not), 0Ch peek (FFFFh when nothing is waiting).
// Waits (01h for room, 02h for a byte, 08h for the line to empty) go through the idle waiter,
// so they use no CPU, and end when the carrier drops; 02h then returns AH bit 7 set (time-out).
// A port that is not wired has no driver answering: AX comes back unchanged.
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/line.h"
#include "platform/regs.h"

class Idle;

class FossilDriver {
 public:
  static constexpr int kPorts = 8;
  static constexpr std::uint16_t kSignature = 0x1954;

  explicit FossilDriver(Idle& idle);
  void Wire(int port, Line* line);  // 0-based; nullptr unwires
  Line* Wired(int port) const;

  void Int14(Regs& r);

  // Decodes a line code byte into settings (speed field, parity, stop and data bits).
  static LineSettings DecodeLineCode(std::uint8_t code);

 private:
  std::uint16_t Status(int port);
  // The output half of the status (AH bits 5 and 6), all that 01h returns: a full status
  // reads the line for input and carrier, which a send of every character should not cost.
  static std::uint16_t OutputStatus(Line& line);
  int TakeByte(int port);
  // One round of a wait on the line: flushes, then blocks for up to a timer tick until input
  // comes (through the idle waiter, which also watches the sysop's keyboard) or until pending
  // output can move on. False when there is nothing to wait for: the carrier is gone, or the
  // line has no descriptor to wait on.
  enum class WaitFor { Input, Output };
  bool WaitRound(Line& line, WaitFor what);

  Idle& idle_;
  std::array<Line*, kPorts> lines_{};
  std::array<int, kPorts> peeked_{};  // a byte 0Ch looked at, -1 when none
};

#pragma once
// FossilDriver: the resident FOSSIL driver on INT 14h. A register-level call: AH the function,
// DX the 0-based port, AL the data. It serves every wired serial port over its line:
//   00h set line (AL line code), 01h send waiting for room, 02h receive waiting for a byte,
//   03h status (AH bit 0 a byte waiting, bit 5/6 output room/empty; AL bit 7 carrier),
//   04h initialise (AX = 1954h), 05h de-initialise, 08h flush output.
// A port that is not wired has no driver answering: AX comes back unchanged.
#include <array>
#include <cstdint>
#include <memory>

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
  Idle& idle_;
  std::array<Line*, kPorts> lines_{};
};

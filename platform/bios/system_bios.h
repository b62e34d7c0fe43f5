#pragma once
// SystemBios: what the BIOS tells a program about the machine it runs on: the model byte at
// F000:FFFEh and the system configuration table that INT 15h function C0h points ES:BX at (a
// length word of 8, then model, submodel, BIOS revision and five feature bytes). The machine is
// an AT by default; a test may make it a PS/2, or any model and submodel.
//
// INT 15h: AH = C0h returns the table with the carry flag clear and AH 0; a BIOS without the
// call, and every other function, returns the carry flag set and AH 86h (not supported).
// ReadByte reads the BIOS's memory at segment:offset: the model byte and the table; any other
// address reads FFh, as unpopulated memory does.
#include <array>
#include <cstdint>

#include "platform/bios/regs.h"

struct BiosModel {
  std::uint8_t model = 0xFC;  // FCh: the AT family
  std::uint8_t submodel = 0x01;
  std::uint8_t revision = 0x00;
  // Feature byte 1: bit 6 a second 8259, bit 5 a real-time clock, bit 4 INT 15h 4Fh called by
  // the keyboard handler, bit 1 Micro Channel.
  std::uint8_t features = 0x70;
  bool configurationCall = true;  // INT 15h C0h answers

  static BiosModel At() { return {}; }
  // A PS/2 Model 80: model F8h, a Micro Channel bus.
  static BiosModel Ps2() { return {0xF8, 0x00, 0x00, 0x72, true}; }
};

class SystemBios {
 public:
  static constexpr std::uint16_t kRomSegment = 0xF000;
  static constexpr std::uint16_t kModelOffset = 0xFFFE;
  static constexpr std::uint16_t kTableOffset = 0xE6F5;  // where an AT BIOS keeps the table
  static constexpr std::uint8_t kGetConfiguration = 0xC0;
  static constexpr std::uint8_t kNotSupported = 0x86;

  explicit SystemBios(BiosModel model = {});

  std::uint8_t ReadByte(std::uint16_t segment, std::uint16_t offset) const;
  void Int15(Regs& r) const;

  const BiosModel& Model() const { return model_; }

 private:
  BiosModel model_;
  std::array<std::uint8_t, 10> table_{};
};

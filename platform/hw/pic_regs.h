#pragma once
// The register map of the 8259A interrupt controller: its two ports (offset 0 command, offset 1
// data), the bits of the initialisation and operation command words, and the names of what an
// access reaches. The model (platform/hw/pic.h), its trace and the drivers that program it read
// them from here.
#include <cstdint>

namespace pic {
// Port offsets.
constexpr std::uint8_t kCommand = 0;
constexpr std::uint8_t kData = 1;

// ICW1: a command write with bit 4 set.
constexpr std::uint8_t kIcw1 = 0x10;
constexpr std::uint8_t kIcw1NeedIcw4 = 0x01;
constexpr std::uint8_t kIcw1Single = 0x02;
constexpr std::uint8_t kIcw1Level = 0x08;
// ICW4
constexpr std::uint8_t kIcw4AutoEoi = 0x02;
constexpr std::uint8_t kIcw4FullyNested = 0x10;
// OCW2: the non-specific and the specific end of interrupt (60h + input).
constexpr std::uint8_t kEoi = 0x20;
constexpr std::uint8_t kSpecificEoi = 0x60;
// OCW3: a command write with bits 4-3 01.
constexpr std::uint8_t kOcw3 = 0x08;
constexpr std::uint8_t kOcw3ReadRegister = 0x02;
constexpr std::uint8_t kOcw3ReadIsr = 0x01;
constexpr std::uint8_t kOcw3Poll = 0x04;
constexpr std::uint8_t kOcw3SpecialMask = 0x40;
constexpr std::uint8_t kOcw3SpecialMaskOn = 0x20;
constexpr std::uint8_t kReadIrr = kOcw3 | kOcw3ReadRegister;                 // 0Ah
constexpr std::uint8_t kReadIsr = kOcw3 | kOcw3ReadRegister | kOcw3ReadIsr;  // 0Bh
// A poll's answer: 80h + the input, or 0.
constexpr std::uint8_t kPollRequest = 0x80;

// What an access reaches. A port serves several registers, told apart by the chip's state and
// the value written, so the name gives all of them.
constexpr const char* RegisterName(unsigned offset, bool write) {
  return (offset & 1) ? (write ? "IMR/ICW2-4" : "IMR") : (write ? "ICW1/OCW2/OCW3" : "IRR/ISR");
}
}  // namespace pic

/*
 * Answers memory reads and INT 15h from one machine description, so the model byte and the table
 * agree.
 */
#include "platform/bios/system_bios.h"

namespace {
constexpr std::uint8_t kTableLength = 8;  // the bytes after the length word
constexpr std::uint8_t kFloating = 0xFF;
}  // namespace

SystemBios::SystemBios(BiosModel model) : model_(model) {
  // The length is a word, low byte first; the last four zeros are feature bytes 2 to 5.
  table_ = {
      kTableLength, 0, model_.model, model_.submodel, model_.revision, model_.features, 0, 0, 0, 0};
}

std::uint8_t SystemBios::ReadByte(std::uint16_t segment, std::uint16_t offset) const {
  // The same byte has many segment:offset names; compare linear addresses.
  const std::uint32_t linear = (std::uint32_t{segment} << 4) + offset;
  const std::uint32_t rom = std::uint32_t{kRomSegment} << 4;
  if (linear == rom + kModelOffset) return model_.model;
  // The table spans linear FE6F5h to FE6FEh; without the call its bytes read as floating.
  if (model_.configurationCall && linear >= rom + kTableOffset &&
      linear < rom + kTableOffset + table_.size())
    return table_[linear - (rom + kTableOffset)];
  return kFloating;
}

void SystemBios::Int15(Regs& r) const {
  if (r.ah() == kGetConfiguration && model_.configurationCall) {
    r.es = kRomSegment;
    r.bx = kTableOffset;
    r.set_ah(0);
    r.carry = false;
    return;
  }
  // ES, BX and AL stay as the caller left them.
  r.set_ah(kNotSupported);
  r.carry = true;
}

/*
 * Probes the BIOS as a driver would and compares what it finds with the machine the BIOS was made
 * as, then checks address aliasing and an unsupported function.
 */
#include "platform/bios/system_bios.h"

#include <gtest/gtest.h>

namespace {

// What a driver's PS/2 test reads: the model byte, then INT 15h C0h and the table at ES:BX.
struct Found {
  std::uint8_t modelByte;
  bool called;
  std::uint8_t model, submodel;
};

Found Probe(const SystemBios& bios) {
  Found f{bios.ReadByte(0xF000, 0xFFFE), false, 0, 0};
  Regs r;
  r.set_ah(0xC0);
  bios.Int15(r);
  // On failure ES and BX keep the zeros Regs starts with, and the model fields stay 0.
  if (r.carry || (r.es == 0 && r.bx == 0)) return f;
  f.called = true;
  EXPECT_EQ(bios.ReadByte(r.es, r.bx), 8);
  // The high byte of the length word; the model follows two bytes into the table.
  EXPECT_EQ(bios.ReadByte(r.es, static_cast<std::uint16_t>(r.bx + 1)), 0);
  f.model = bios.ReadByte(r.es, static_cast<std::uint16_t>(r.bx + 2));
  f.submodel = bios.ReadByte(r.es, static_cast<std::uint16_t>(r.bx + 3));
  return f;
}

TEST(SystemBios, ModelByteAndConfigurationTable) {
  struct Case {
    BiosModel model;
    std::uint8_t modelByte, submodel;
    bool called;
  };
  const Case cases[] = {
      {BiosModel::At(), 0xFC, 0x01, true},
      {BiosModel::Ps2(), 0xF8, 0x00, true},
      {{0xFC, 0x04, 0x00, 0x70, true}, 0xFC, 0x04, true},    // PS/2 Model 50
      {{0xFE, 0x00, 0x00, 0x00, false}, 0xFE, 0x00, false},  // an XT: no C0h
  };
  for (const auto& c : cases) {
    SystemBios bios(c.model);
    const Found f = Probe(bios);
    EXPECT_EQ(f.modelByte, c.modelByte);
    EXPECT_EQ(f.called, c.called);
    // Without the call there is no table to compare; such a machine shows only its model byte.
    if (c.called) {
      EXPECT_EQ(f.model, c.modelByte);
      EXPECT_EQ(f.submodel, c.submodel);
    }
  }
}

TEST(SystemBios, TheSameByteUnderAnotherSegmentAndOtherCallsFail) {
  SystemBios bios;
  EXPECT_EQ(bios.ReadByte(0xFFFF, 0x000E), 0xFC) << "FFFF:000E is F000:FFFE";
  // One byte below the model byte is past the table's end too, so it floats.
  EXPECT_EQ(bios.ReadByte(0xF000, 0xFFFD), 0xFF);
  Regs r;
  r.set_ah(0x88);
  bios.Int15(r);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(r.ah(), 0x86);
}

}  // namespace

/*
 * Drives BiosVideo through its registers, screen memory and status port, and checks the replies
 * and the console behind them. The probe tests fill registers with FFh beforehand, so a service
 * the adapter lacks shows as registers left unchanged. Each test builds its own console and
 * BiosVideo, so no mode or retrace phase carries over.
 */
#include "platform/bios/bios_video.h"

#include <gtest/gtest.h>

namespace {

// Loads the registers, runs one service and returns them as it left them. The service number is
// the high byte of ax: 0x1C00 is service 1Ch with AL 0.
Regs Call(BiosVideo& v, std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0,
          std::uint16_t dx = 0) {
  Regs r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  v.Int10(r);
  return r;
}

// What each adapter answers to the probes, as (service 1Ch AL, service 12h/32h AL, service
// 12h/10h CX changed, BH after it, mode).
struct AdapterCase {
  VideoAdapter adapter;
  bool stateSize, addressing, egaInfo;
  // A monitor of 0xFF means BH kept the value the test put there.
  std::uint8_t monitor, mode;
};

class Adapters : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(Adapters, AnswerTheProbesTheirBiosKnows) {
  const AdapterCase& a = GetParam();
  LocalConsole console(25);
  BiosVideo v(console);
  v.Emulate(a.adapter);
  EXPECT_EQ(Call(v, 0x0F00).al(), a.mode);
  EXPECT_EQ(Call(v, 0x0F00).ah(), 80);
  EXPECT_EQ(Call(v, 0x1C00, 0, 0xFFFF).al() == 0x1C, a.stateSize);
  EXPECT_EQ(Call(v, 0x1200, 0x0032).al() == 0x12, a.addressing);
  // BL 10h selects the EGA information. An answer sets CX to 0009h, while an adapter without the
  // service leaves FFFFh.
  Regs ega = Call(v, 0x1200, 0xFF10, 0xFFFF);
  EXPECT_EQ(ega.cx != 0xFFFF, a.egaInfo);
  EXPECT_EQ(ega.bh(), a.monitor);
}

INSTANTIATE_TEST_SUITE_P(
    All, Adapters,
    ::testing::Values(AdapterCase{VideoAdapter::Vga, true, true, true, 0, 3},
                      AdapterCase{VideoAdapter::Mcga, false, true, false, 0xFF, 3},
                      AdapterCase{VideoAdapter::Ega, false, false, true, 0, 3},
                      AdapterCase{VideoAdapter::Cga, false, false, false, 0xFF, 3},
                      AdapterCase{VideoAdapter::Mono, false, false, false, 0xFF, 7}));

TEST(BiosVideo, AnEgaInMonochromeModeReportsAMonochromeMonitor) {
  LocalConsole console(25);
  BiosVideo v(console);
  v.Emulate(VideoAdapter::Ega);
  // Must follow Emulate, which sets the mode back to 3 for an EGA.
  v.SetMode(7);
  EXPECT_EQ(Call(v, 0x1200, 0xFF10, 0xFFFF).bh(), 1);
}

TEST(BiosVideo, AnEgaBesideAnotherAdapterReportsItsOwnMonitor) {
  LocalConsole console(25);
  BiosVideo v(console);
  v.Emulate(VideoAdapter::Ega);
  v.SetMode(7);
  v.SetEgaMonitor(0);
  EXPECT_EQ(Call(v, 0x1200, 0xFF10, 0xFFFF).bh(), 0);
  v.Emulate(VideoAdapter::Ega);  // a new adapter reports the monitor of the mode again
  v.SetMode(7);
  EXPECT_EQ(Call(v, 0x1200, 0xFF10, 0xFFFF).bh(), 1);
}

TEST(BiosVideo, CursorServicesSetTheConsolesHardwareCursor) {
  LocalConsole console(25);
  BiosVideo v(console);
  // CH 20h has bit 5 set, which hides the cursor.
  Call(v, 0x0100, 0, 0x2000);
  EXPECT_FALSE(console.CursorVisible());
  Call(v, 0x0100, 0, 0x0607);
  EXPECT_TRUE(console.CursorVisible());
  EXPECT_EQ(console.CursorStart(), 6);
  EXPECT_EQ(console.CursorEnd(), 7);
  Call(v, 0x0200, 0, 0, 0x0913);  // row 9, column 19, 0-based
  EXPECT_EQ(console.CursorRow(), 10);
  EXPECT_EQ(console.CursorCol(), 20);
  Regs r = Call(v, 0x0300);
  EXPECT_EQ(r.dx, 0x0913);
  EXPECT_EQ(r.cx, 0x0607);
  // BH is 1 here, so the move is ignored and the row stays at 10.
  Call(v, 0x0200, 0x0100, 0, 0x0000);  // page 1 is not shown
  EXPECT_EQ(console.CursorRow(), 10);
}

TEST(BiosVideo, ScreenMemoryIsTheConsoleInTheSegmentOfTheMode) {
  LocalConsole console(25);
  BiosVideo v(console);
  // A row takes 160 bytes, two for each of 80 cells, so offset 164 is the character of row 2,
  // column 3, and 165 its attribute.
  v.PokeScreen(0xB800, 160 + 4, 'A');
  v.PokeScreen(0xB800, 160 + 5, 0x1E);
  EXPECT_EQ(console.CellAt(2, 3), (Cell{'A', 0x1E}));
  EXPECT_EQ(v.PeekScreen(0xB800, 160 + 4), 'A');
  v.PokeScreen(0xB000, 0, 'M');  // no monochrome memory shows in mode 3
  EXPECT_EQ(console.CellAt(1, 1).ch, ' ');
  EXPECT_EQ(v.PeekScreen(0xB000, 0), 0xFF);

  v.Emulate(VideoAdapter::Mono);
  v.PokeScreen(0xB000, 0, 'M');
  // Offset 2 would be row 1, column 2, but in mode 7 the colour segment is not mapped, so that
  // cell stays blank.
  v.PokeScreen(0xB800, 2, 'C');
  EXPECT_EQ(console.CellAt(1, 1).ch, 'M');
  EXPECT_EQ(console.CellAt(1, 2).ch, ' ');
}

TEST(BiosVideo, StatusPortStepsThroughARetraceCycle) {
  LocalConsole console(25);
  BiosVideo v(console);
  // Eight readings make a cycle, and the last two zeros show it starting again. A 9 is display off
  // (1) plus vertical retrace (8).
  std::uint8_t expected[] = {0, 0, 1, 0, 0, 1, 9, 9, 0, 0};
  for (std::uint8_t e : expected) EXPECT_EQ(v.ReadStatusPort(), e);
  // The count keeps running across cycles: 10, not 2.
  EXPECT_EQ(v.StatusReads(), 10u);
}

}  // namespace

#include "kit/term/video_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each emulated adapter and mode, and what the writer must make of it.
struct DetectCase {
  const char* name;
  VideoAdapter adapter;
  int mode;  // -1: the adapter's own
  std::uint8_t type;
  std::uint16_t segment;
  bool snow;
  int monitor = -1;  // the EGA's monitor, -1: the one that shows the mode
};

// Cases print as their names.
void PrintTo(const DetectCase& d, std::ostream* os) {
  *os << d.name;
}

class Detect : public ::testing::TestWithParam<DetectCase> {};

TEST_P(Detect, FindsExactlyTheEmulatedAdapter) {
  const DetectCase& d = GetParam();
  LocalConsole console(25);
  BiosVideo bios(console);
  bios.Emulate(d.adapter);
  if (d.mode >= 0) bios.SetMode(static_cast<std::uint8_t>(d.mode));
  if (d.monitor >= 0) bios.SetEgaMonitor(static_cast<std::uint8_t>(d.monitor));
  VideoWriter v(bios);
  v.VideoInit();
  EXPECT_EQ(v.AdapterType, d.type);
  EXPECT_EQ(v.VideoSegment, d.segment);
  EXPECT_EQ(v.SnowCheck, d.snow);
  EXPECT_EQ(v.DetectAdapter(), d.type);
  EXPECT_EQ(v.BiosVideoMode, d.mode >= 0 ? d.mode : (d.adapter == VideoAdapter::Mono ? 7 : 3));
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, Detect,
    ::testing::Values(
        DetectCase{"vga", VideoAdapter::Vga, -1, VideoWriter::kVga, 0xB800, false},
        DetectCase{"mcga", VideoAdapter::Mcga, -1, VideoWriter::kMcga, 0xB800, false},
        DetectCase{"ega", VideoAdapter::Ega, -1, VideoWriter::kEga, 0xB800, false},
        DetectCase{"ega_mono", VideoAdapter::Ega, 7, VideoWriter::kEga, 0xB000, false},
        // An EGA whose monitor does not show the current mode is not the adapter in use.
        DetectCase{"ega_colour_beside_mono", VideoAdapter::Ega, 7, VideoWriter::kMono, 0xB000,
                   false, 0},
        DetectCase{"ega_mono_beside_cga", VideoAdapter::Ega, 3, VideoWriter::kCga, 0xB800, true, 1},
        DetectCase{"ega_unknown_monitor", VideoAdapter::Ega, 3, VideoWriter::kCga, 0xB800, true, 2},
        DetectCase{"cga", VideoAdapter::Cga, -1, VideoWriter::kCga, 0xB800, true},
        DetectCase{"cga_mode_2", VideoAdapter::Cga, 2, VideoWriter::kCga, 0xB800, true},
        DetectCase{"mono", VideoAdapter::Mono, -1, VideoWriter::kMono, 0xB000, false},
        DetectCase{"vga_mode_7", VideoAdapter::Vga, 7, VideoWriter::kVga, 0xB000, false},
        DetectCase{"vga_mode_2", VideoAdapter::Vga, 2, VideoWriter::kVga, 0xB800, false}),
    [](const auto& param) { return std::string(param.param.name); });

class FastWriteTest : public ::testing::Test {
 protected:
  std::string Row(int row, int from, int to) {
    std::string s;
    for (int col = from; col <= to; ++col) s += static_cast<char>(console.CellAt(row, col).ch);
    return s;
  }
  LocalConsole console{25};
  BiosVideo bios{console};
  VideoWriter video{bios};
};

TEST_F(FastWriteTest, WrapsPastColumn80IntoTheNextRow) {
  video.VideoInit();
  console.GotoXY(40, 10);
  video.FastWrite("WXYZ", 1, 79, 0x1E);
  EXPECT_EQ(console.CellAt(1, 79), (Cell{'W', 0x1E}));
  EXPECT_EQ(console.CellAt(1, 80), (Cell{'X', 0x1E}));
  EXPECT_EQ(console.CellAt(2, 1), (Cell{'Y', 0x1E}));
  EXPECT_EQ(console.CellAt(2, 2), (Cell{'Z', 0x1E}));
  EXPECT_EQ(console.CellAt(2, 3), Cell{});
  // The cursor does not move.
  EXPECT_EQ(console.WhereX(), 40);
  EXPECT_EQ(console.WhereY(), 10);
}

TEST_F(FastWriteTest, WritesIgnoreTheWindowAndTheConsoleAttribute) {
  video.VideoInit();
  console.SetWindow(1, 3, 80, 25);
  console.TextAttr = 0x70;
  video.FastWrite("st", 1, 1, 0x4F);
  EXPECT_EQ(console.CellAt(1, 1), (Cell{'s', 0x4F}));
  EXPECT_EQ(console.CellAt(1, 2), (Cell{'t', 0x4F}));
}

TEST_F(FastWriteTest, ColumnZeroIsTheLastCellOfTheRowAbove) {
  video.VideoInit();
  video.FastWrite("ab", 3, 0, 0x07);
  EXPECT_EQ(console.CellAt(2, 80).ch, 'a');
  EXPECT_EQ(console.CellAt(3, 1).ch, 'b');
  video.FastWrite("cd", 1, 0, 0x07);  // the first cell lies before the screen
  EXPECT_EQ(console.CellAt(1, 1).ch, 'd');
}

TEST_F(FastWriteTest, AnEmptyTextWritesNothing) {
  video.VideoInit();
  std::uint64_t before = console.Generation();
  video.FastWrite("", 5, 5, 0x07);
  EXPECT_EQ(console.Generation(), before);
}

TEST_F(FastWriteTest, MonochromeWritesGoToB000) {
  bios.Emulate(VideoAdapter::Mono);
  video.VideoInit();
  video.FastWrite("m", 1, 1, 0x07);
  EXPECT_EQ(console.CellAt(1, 1).ch, 'm');
  // A writer that kept the colour segment would have written nowhere visible.
  bios.Emulate(VideoAdapter::Mono);
  VideoWriter stale(bios);
  stale.FastWrite("c", 1, 2, 0x07);
  EXPECT_EQ(console.CellAt(1, 2).ch, ' ');
}

TEST_F(FastWriteTest, WithoutSnowCheckTheStatusPortIsNotRead) {
  video.VideoInit();
  video.FastWrite("hello", 1, 1, 0x07);
  EXPECT_EQ(bios.StatusReads(), 0u);
}

// The status port cycle is display, display, h-retrace, display, display, h-retrace, v-retrace,
// v-retrace. A cell is stored during a vertical retrace or as a horizontal retrace begins.
TEST_F(FastWriteTest, OnACgaEachCellWaitsForARetrace) {
  bios.Emulate(VideoAdapter::Cga);
  video.VideoInit();
  ASSERT_TRUE(video.SnowCheck);
  video.FastWrite("a", 1, 1, 0x07);  // reads 0, 0, 1: stored at the start of the h-retrace
  EXPECT_EQ(bios.StatusReads(), 3u);
  video.FastWrite("b", 1, 2, 0x07);  // reads 0, 0, 1
  EXPECT_EQ(bios.StatusReads(), 6u);
  video.FastWrite("c", 1, 3, 0x07);  // reads 9: vertical retrace, at once
  EXPECT_EQ(bios.StatusReads(), 7u);
  // Next read is 9 again (still in vertical retrace): at once. Then 0, 0, 1.
  video.FastWrite("de", 1, 4, 0x07);
  EXPECT_EQ(bios.StatusReads(), 11u);
  EXPECT_EQ(console.CellAt(1, 5).ch, 'e');
}

TEST_F(FastWriteTest, ARetraceAlreadyUnderWayIsWaitedOut) {
  bios.Emulate(VideoAdapter::Cga);
  video.VideoInit();
  bios.ReadStatusPort();
  bios.ReadStatusPort();  // the next read falls in a horizontal retrace
  video.FastWrite("x", 1, 1, 0x07);
  // 1 (under way: look again), 0, 0, 1 (a new one begins).
  EXPECT_EQ(bios.StatusReads(), 2u + 4u);
}

}  // namespace

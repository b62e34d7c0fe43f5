/*
 * Checks the palette module by tables of cases: which palette a terminal gets, which colour pairs
 * that palette sets up, how an attribute looks in it and which SGR sequence writes it. No terminal
 * is needed, since the tests compare returned values and take only constants from curses. The pair
 * numbers expected of LookOf are the ones PalettePairs hands out, so a change of numbering touches
 * both tests.
 */
#include "platform/console/tty_palette.h"

#include <curses.h>
#include <gtest/gtest.h>

namespace {

TEST(TtyPalette, TheTerminalsColoursChooseThePalette) {
  struct Case {
    bool colour;
    int colours, pairs;
    Palette palette;
  };
  // The rows sit on both sides of each limit. Sixteen needs 129 pairs, its 128 combinations and
  // pair 0, so 16 colours with 128 pairs fall back to Eight. With 8 colours, 65 pairs give Eight,
  // 64 give Eight64 and 63 give no colour.
  const Case cases[] = {
      {false, 256, 65536, Palette::None}, {true, 256, 65536, Palette::Sixteen},
      {true, 16, 129, Palette::Sixteen},  {true, 16, 128, Palette::Eight},
      {true, 8, 256, Palette::Eight},     {true, 8, 65, Palette::Eight},
      {true, 8, 64, Palette::Eight64},    {true, 8, 63, Palette::None},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChoosePalette(c.colour, c.colours, c.pairs), c.palette)
        << c.colour << " " << c.colours << " " << c.pairs;
}

TEST(TtyPalette, PairsCoverEveryCombinationThePaletteShows) {
  EXPECT_TRUE(PalettePairs(Palette::None).empty());
  auto sixteen = PalettePairs(Palette::Sixteen);
  ASSERT_EQ(sixteen.size(), 128u);
  // Yellow (bright brown) on blue: pair 1 + 1*16 + 14, curses yellow made bright, blue.
  EXPECT_EQ(sixteen[1 * 16 + 14], (ColourPair{31, COLOR_YELLOW + 8, COLOR_BLUE}));
  auto eight = PalettePairs(Palette::Eight);
  ASSERT_EQ(eight.size(), 64u);
  // Index 4 * 8 + 7 = 39 holds pair 40, as pair 0 is skipped. Red is 4 in a PC attribute but 1 in
  // curses, so this also catches colours passed on unconverted.
  EXPECT_EQ(eight[4 * 8 + 7], (ColourPair{40, COLOR_WHITE, COLOR_RED}));
  auto eight64 = PalettePairs(Palette::Eight64);
  ASSERT_EQ(eight64.size(), 63u) << "pair 0 is the terminal's own";
  EXPECT_EQ(eight64.front(), (ColourPair{1, COLOR_BLUE, COLOR_BLACK}));
  EXPECT_EQ(eight64.back(), (ColourPair{63, COLOR_WHITE, COLOR_WHITE}));
}

TEST(TtyPalette, EachAttributeLooksAsThePaletteCanShowIt) {
  struct Case {
    Palette palette;
    std::uint8_t attr;
    CellLook look;
  };
  const unsigned long kNormal = A_NORMAL, kBold = A_BOLD, kBlink = A_BLINK, kRev = A_REVERSE;
  // Attribute 0x1E is background 1, foreground 14: pair 1 + 16 + 14 = 31 in Sixteen. In Eight the
  // bright bit becomes A_BOLD and 6 is left, giving pair 1 + 8 + 6 = 15.
  const Case cases[] = {
      {Palette::Sixteen, 0x07, {kNormal, 8, false}},
      {Palette::Sixteen, 0x1E, {kNormal, 31, false}},
      {Palette::Sixteen, 0x8F, {kBlink, 16, false}},
      {Palette::Eight, 0x1E, {kBold, 1 + 8 + 6, false}},
      {Palette::Eight, 0x4F, {kBold, 1 + 32 + 7, false}},
      {Palette::Eight64, 0x07, {kNormal, 7, false}},
      {Palette::Eight64, 0x00, {kNormal, 0, true}},   // black on black: nothing shows
      {Palette::Eight64, 0x08, {kNormal, 7, false}},  // dark grey shows as grey
      {Palette::Eight64, 0x1F, {kBold, 15, false}},
      {Palette::None, 0x07, {kNormal, 0, false}},
      {Palette::None, 0x70, {kRev, 0, false}},
      {Palette::None, 0x9F, {kBlink | kRev | kBold, 0, false}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LookOf(c.palette, c.attr), c.look)
        << static_cast<int>(c.palette) << " " << std::hex << int(c.attr);
}

TEST(TtyPalette, TheLastPictureIsWrittenWithAnsiColours) {
  struct Case {
    Palette palette;
    std::uint8_t attr;
    const char* sgr;
  };
  // Each sequence starts with 0, which clears what was set before it. For 0xC1 the blue foreground
  // gives 34, the red background 41 and the blink bit 5.
  const Case cases[] = {
      {Palette::Sixteen, 0x07, "\033[0;37;40m"},   {Palette::Sixteen, 0x1E, "\033[0;93;44m"},
      {Palette::Eight, 0x1E, "\033[0;1;33;44m"},   {Palette::None, 0xC1, "\033[0;34;41;5m"},
      {Palette::Eight64, 0x5A, "\033[0;1;32;45m"},
  };
  for (const Case& c : cases) EXPECT_EQ(SgrOf(c.palette, c.attr), c.sgr) << std::hex << int(c.attr);
}

}  // namespace

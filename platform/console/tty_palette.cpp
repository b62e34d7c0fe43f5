#include "platform/console/tty_palette.h"

#include <curses.h>

namespace {

// PC colour numbers 0-7 (black, blue, green, cyan, red, magenta, brown, grey) as curses colours.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
// The same as ANSI colour numbers, for the picture left behind at the end.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

Palette ChoosePalette(bool hasColour, int colours, int pairs) {
  if (!hasColour) return Palette::None;
  if (colours >= 16 && pairs > 128) return Palette::Sixteen;
  if (pairs > 64) return Palette::Eight;
  if (pairs >= 64) return Palette::Eight64;
  return Palette::None;
}

std::vector<ColourPair> PalettePairs(Palette palette) {
  std::vector<ColourPair> pairs;
  switch (palette) {
    case Palette::Sixteen:
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 16; ++fg)
          pairs.push_back({static_cast<short>(1 + bg * 16 + fg),
                           static_cast<short>(kCursesColour[fg & 7] + (fg & 8)),
                           kCursesColour[bg]});
      break;
    case Palette::Eight:
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 8; ++fg)
          pairs.push_back(
              {static_cast<short>(1 + bg * 8 + fg), kCursesColour[fg], kCursesColour[bg]});
      break;
    case Palette::Eight64:
      // Pair 0 cannot be set; it stands for black on black, where no glyph shows anyway.
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 8; ++fg)
          if (bg * 8 + fg != 0)
            pairs.push_back(
                {static_cast<short>(bg * 8 + fg), kCursesColour[fg], kCursesColour[bg]});
      break;
    case Palette::None:
      break;
  }
  return pairs;
}

CellLook LookOf(Palette palette, std::uint8_t a) {
  const int fg = a & 0x0F, bg = (a >> 4) & 0x07;
  CellLook look;
  attr_t attrs = (a & 0x80) ? A_BLINK : A_NORMAL;
  switch (palette) {
    case Palette::Sixteen:
      look.pair = static_cast<short>(1 + bg * 16 + fg);
      break;
    case Palette::Eight:
      look.pair = static_cast<short>(1 + bg * 8 + (fg & 7));
      if (fg & 8) attrs |= A_BOLD;
      break;
    case Palette::Eight64:
      look.pair = static_cast<short>(bg * 8 + (fg & 7));
      if (fg & 8) attrs |= A_BOLD;
      if (look.pair == 0) {
        // Black on black: a blank, except dark grey, which shows as grey (the nearest there is
        // without a pair to spare).
        if (fg == 8) {
          look.pair = 7;
          attrs &= ~A_BOLD;
        } else {
          look.blank = true;
        }
      }
      break;
    case Palette::None:
      look.pair = 0;
      if (bg != 0) attrs |= A_REVERSE;
      if (fg & 8) attrs |= A_BOLD;
      break;
  }
  look.attrs = attrs;
  return look;
}

std::string SgrOf(Palette palette, std::uint8_t a) {
  const int fg = a & 0x0F, bg = (a >> 4) & 0x07;
  std::string s = "\033[0";
  if (palette == Palette::Sixteen && (fg & 8))
    s += ";" + std::to_string(90 + kAnsiColour[fg & 7]);
  else
    s += std::string(fg & 8 ? ";1" : "") + ";" + std::to_string(30 + kAnsiColour[fg & 7]);
  s += ";" + std::to_string(40 + kAnsiColour[bg]);
  if (a & 0x80) s += ";5";
  return s + "m";
}

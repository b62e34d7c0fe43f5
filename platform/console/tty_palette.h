#pragma once
// TtyPalette: how a PC text attribute is shown on the sysop's terminal, apart from the drawing.
//
// A PC attribute byte holds the foreground colour (bits 0-3, bit 3 the bright half), the
// background (bits 4-6) and blink (bit 7). A terminal offers one of four palettes, by how many
// colours and colour pairs it has; a curses colour pair is a foreground and background drawn
// together. The picture left in the terminal at the end is written with ANSI SGR sequences.
#include <cstdint>
#include <string>
#include <vector>

enum class Palette : std::uint8_t {
  None,     // no colour: reverse for a background, bold for intensity
  Eight64,  // 8 colours, 64 pairs (pair 0 is the terminal's own): bold for intensity
  Eight,    // 8 colours, a pair for each of the 64 combinations
  Sixteen,  // 16 colours, a pair for each of the 128 combinations
};

// The palette of a terminal that has (or lacks) colour, with its numbers of colours and pairs.
Palette ChoosePalette(bool hasColour, int colours, int pairs);

// The colour pairs a palette sets up: pair number, curses foreground and background colour.
struct ColourPair {
  short pair, fg, bg;
  friend bool operator==(const ColourPair&, const ColourPair&) = default;
};
std::vector<ColourPair> PalettePairs(Palette palette);

// How a cell of attribute `attr` is drawn: curses attributes (A_BLINK, A_BOLD, A_REVERSE), the
// colour pair, and whether the glyph is left out (a colour that cannot be shown in the palette).
struct CellLook {
  unsigned long attrs = 0;
  short pair = 0;
  bool blank = false;
  friend bool operator==(const CellLook&, const CellLook&) = default;
};
CellLook LookOf(Palette palette, std::uint8_t attr);

// The SGR sequence that sets attribute `attr` from scratch, for the picture left behind.
std::string SgrOf(Palette palette, std::uint8_t attr);

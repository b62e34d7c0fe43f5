// The sysop's two-row status line at the top of the local screen. It is written straight into
// the colour text memory (B800h), cell by cell, without the cursor and the text window, so the
// rest of the local output scrolls in the window below it without touching it. On a monochrome
// adapter, whose screen is at B000h, it does not show.
#include <cmath>
#include <cstdio>

#include "base/str_utils.h"
#include "kit/kit.h"

namespace {

constexpr std::uint16_t kColourText = 0xB800;
constexpr std::uint32_t kRowBytes = 160;
constexpr std::uint8_t kBlink = 128;
constexpr int kColumns = 80;

// A byte total rounded to a whole number, without decimal point, exponent or leading blanks.
ShortStr WholeNumber(double value) {
  double rounded = std::round(value);
  if (rounded == 0) rounded = 0;  // no "-0"
  char text[400];
  std::snprintf(text, sizeof text, "%.0f", rounded);
  return ShortStr(text);
}

ShortStr Blanks(int n) {
  return ShortStr(std::string(static_cast<std::size_t>(n), ' '));
}

}  // namespace

void Kit::PutStatusText(int col, int row, const ShortStr& text, std::uint8_t fore,
                        std::uint8_t back) {
  const auto attr = static_cast<std::uint8_t>(back * 16 + fore);
  BiosVideo& video = machine_.video();
  // A text that runs past column 80 goes on in the next row, as the memory lies.
  std::uint32_t offset =
      static_cast<std::uint32_t>(row - 1) * kRowBytes + static_cast<std::uint32_t>(col - 1) * 2;
  for (std::size_t i = 0; i < text.size(); ++i, offset += 2) {
    video.PokeScreen(kColourText, offset, text.at(i));
    video.PokeScreen(kColourText, offset + 1, attr);
  }
}

void Kit::DrawStatus(int part) {
  const std::uint8_t fore = BbsConfig.StatusFore();
  const std::uint8_t back = BbsConfig.StatusBack();
  auto put = [&](int col, int row, const ShortStr& text) {
    PutStatusText(col, row, text, fore, back);
  };

  if (part == 1 || part == 2) {
    // A caller who paged the sysop blinks.
    const auto nameFore = DoorInfo.PageRequest()
                              ? static_cast<std::uint8_t>(BbsConfig.StatusPageFore() + kBlink)
                              : fore;
    PutStatusText(1, 1, LeftJustify(DoorInfo.UserName(), 28), nameFore, back);
    put(1, 2, LeftJustify(DoorInfo.Location(), 28));
  }
  if (part == 1 || (part == 3 && !DoorInfo.UserName().empty()))
    put(43, 1, ShortStr("Left: ") + LeftJustify(IntToStr(TimeLeftSecs() / 60), 11));
  if (part == 1 || part == 5) {
    ShortStr flags = "Flags:[";
    flags += GraphicsMode == "ANS" ? 'A' : 'a';
    flags += DoorInfo.FlagS() ? 'S' : 's';
    flags += DoorInfo.FlagC() ? 'C' : 'c';
    flags += DoorInfo.CaptureOn() ? 'Q' : 'q';
    flags += DoorInfo.FlagF() ? 'F' : 'f';
    flags += std::string_view("-]");
    put(61, 1, flags);
  }
  if (part == 6) {
    PutStatusText(1, 1, Blanks(kColumns), 0, 0);
    PutStatusText(1, 2, Blanks(kColumns), 0, 0);
  }
  if (part == 4) {
    put(1, 1, Blanks(kColumns));
    put(1, 2, Blanks(kColumns));
  }
  if (part == 1) {
    put(30, 1, ShortStr("SecLvl:[") + LeftJustify(IntToStr(DoorInfo.Security()), 3) + "]");
    put(43, 2,
        ShortStr("UL:") + LeftJustify(WholeNumber(DoorInfo.UploadBytes()) + "(" +
                                          IntToStr(DoorInfo.UploadFiles()) + ")",
                                      16));
    put(62, 2,
        ShortStr("DL:") + LeftJustify(WholeNumber(DoorInfo.DownloadBytes()) + "(" +
                                          IntToStr(DoorInfo.DownloadFiles()) + ")",
                                      16));
    put(30, 2, ShortStr("CnfAxs:[") + LeftJustify(UpperCase(DoorInfo.ConfAccess()), 3) + "]");
  }
  if (part == 1 || part == 3) {
    const auto kb = static_cast<std::int32_t>(machine_.process().FreeHeap() / 1000);
    put(76, 1, RightJustify(IntToStr(kb) + "kb", 5));
  }
}

void Kit::RestoreWindow() {
  LocalConsole& con = machine_.console();
  const int x = con.WhereX();
  const int y = con.WhereY();
  con.SetWindow(1, DoorInfo.StatusLineOn() ? 3 : 1, LocalConsole::kColumns, ScreenRows);
  con.GotoXY(x, y);
}

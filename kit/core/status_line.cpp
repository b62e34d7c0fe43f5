/*
 * Draws the sysop's status rows from the live configuration, door information, call clock and free
 * heap. DrawStatus picks the fields for the requested part and formats them, and PutStatusText
 * turns each into character and attribute bytes in screen memory. Nothing is remembered between
 * calls, so a redraw shows the values of that moment. AllFields does not blank the gaps between
 * fields; Background has to be drawn before it when the rows hold something else.
 */
#include "kit/core/status_line.h"

#include <cmath>
#include <cstdio>

#include "base/str_utils.h"
#include "platform/bios/bios_video.h"
#include "platform/console/console.h"
#include "platform/dos/process.h"

namespace {

constexpr std::uint16_t kColourText = 0xB800;
// A row of text memory: a character and an attribute byte for each column.
constexpr std::uint32_t kRowBytes = LocalConsole::kColumns * 2;
// Bit 7 of the attribute, which is blink in colour text mode. Added to the foreground it passes
// through the attribute sum: back 1 and fore 12 give 16 + 140 = 156.
constexpr std::uint8_t kBlink = 128;

// A byte total rounded to a whole number, without decimal point, exponent or leading blanks.
ShortStr WholeNumber(double value) {
  double rounded = std::round(value);
  if (rounded == 0) rounded = 0;  // no "-0"
  // The largest double prints as 309 digits, so this holds any finite value with its sign and
  // terminator.
  char text[400];
  std::snprintf(text, sizeof text, "%.0f", rounded);
  return ShortStr(text);
}

ShortStr Blanks(int n) {
  return ShortStr(std::string(static_cast<std::size_t>(n), ' '));
}

}  // namespace

// Only references are kept, so all five objects must outlive this one.
StatusLine::StatusLine(KitState& state, CallClock& clock, BiosVideo& video, LocalConsole& console,
                       Process& process)
    : state_(state), clock_(clock), video_(video), console_(console), process_(process) {}

// Columns and rows count from 1 and are not checked; column 43 of row 1 starts at byte 84. An
// empty text writes nothing.
void StatusLine::PutStatusText(int col, int row, const ShortStr& text, std::uint8_t fore,
                               std::uint8_t back) {
  const auto attr = static_cast<std::uint8_t>(back * 16 + fore);
  // A text that runs past column 80 goes on in the next row, as the memory lies.
  std::uint32_t offset =
      static_cast<std::uint32_t>(row - 1) * kRowBytes + static_cast<std::uint32_t>(col - 1) * 2;
  for (std::size_t i = 0; i < text.size(); ++i, offset += 2) {
    video_.PokeScreen(kColourText, offset, text.at(i));
    video_.PokeScreen(kColourText, offset + 1, attr);
  }
}

void StatusLine::DrawStatus(StatusPart part) {
  const BbsConfigRecord& config = state_.BbsConfig;
  const DoorInfoRecord& info = state_.DoorInfo;
  const std::uint8_t fore = config.StatusFore();
  const std::uint8_t back = config.StatusBack();
  auto put = [&](int col, int row, const ShortStr& text) {
    PutStatusText(col, row, text, fore, back);
  };
  const bool all = part == StatusPart::AllFields;

  if (all || part == StatusPart::Caller) {
    // A caller who paged the sysop blinks.
    const auto nameFore =
        info.PageRequest() ? static_cast<std::uint8_t>(config.StatusPageFore() + kBlink) : fore;
    PutStatusText(1, 1, LeftJustify(info.UserName(), 28), nameFore, back);
    put(1, 2, LeftJustify(info.Location(), 28));
  }
  if (all || (part == StatusPart::TimeLeft && !info.UserName().empty()))
    put(43, 1, ShortStr("Left: ") + LeftJustify(IntToStr(clock_.TimeLeftSecs() / 60), 11));
  if (all || part == StatusPart::Flags) {
    // A capital means on. With ANS graphics and only capture on, this gives "Flags:[AscQf-]", 14
    // characters in columns 61 to 74.
    ShortStr flags = "Flags:[";
    flags += state_.GraphicsMode == "ANS" ? 'A' : 'a';
    flags += info.FlagS() ? 'S' : 's';
    flags += info.FlagC() ? 'C' : 'c';
    flags += info.CaptureOn() ? 'Q' : 'q';
    flags += info.FlagF() ? 'F' : 'f';
    flags += std::string_view("-]");
    put(61, 1, flags);
  }
  if (part == StatusPart::Hidden) {
    PutStatusText(1, 1, Blanks(LocalConsole::kColumns), 0, 0);
    PutStatusText(1, 2, Blanks(LocalConsole::kColumns), 0, 0);
  }
  if (part == StatusPart::Background) {
    put(1, 1, Blanks(LocalConsole::kColumns));
    put(1, 2, Blanks(LocalConsole::kColumns));
  }
  if (all) {
    put(30, 1, ShortStr("SecLvl:[") + LeftJustify(IntToStr(info.Security()), 3) + "]");
    // 1234.5 bytes in 7 files show as "UL:1235(7)".
    put(43, 2,
        ShortStr("UL:") +
            LeftJustify(WholeNumber(info.UploadBytes()) + "(" + IntToStr(info.UploadFiles()) + ")",
                        16));
    put(62, 2,
        ShortStr("DL:") + LeftJustify(WholeNumber(info.DownloadBytes()) + "(" +
                                          IntToStr(info.DownloadFiles()) + ")",
                                      16));
    put(30, 2, ShortStr("CnfAxs:[") + LeftJustify(UpperCase(info.ConfAccess()), 3) + "]");
  }
  if (all || part == StatusPart::TimeLeft) {
    // Thousands, not units of 1024: 655360 bytes show as 655kb, set to the right in columns 76 to
    // 80.
    const auto kb = static_cast<std::int32_t>(process_.FreeHeap() / 1000);
    put(76, 1, RightJustify(IntToStr(kb) + "kb", 5));
  }
}

void StatusLine::RestoreWindow() {
  // Read before SetWindow and put back after it, so the cursor ends at the same coordinates
  // whatever the window change does to it.
  const int x = console_.WhereX();
  const int y = console_.WhereY();
  console_.SetWindow(1, state_.DoorInfo.StatusLineOn() ? 3 : 1, LocalConsole::kColumns,
                     state_.ScreenRows);
  console_.GotoXY(x, y);
}

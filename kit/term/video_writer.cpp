#include "kit/term/video_writer.h"

#include "platform/bios/regs.h"
#include "platform/console/console.h"

namespace {

constexpr std::uint16_t kMonoSegment = 0xB000;
constexpr std::uint16_t kColourSegment = 0xB800;
constexpr std::uint8_t kMonoMode = 7;
constexpr std::uint16_t kBytesPerRow = LocalConsole::kColumns * 2;

// BIOS video services and their sub-functions.
constexpr std::uint16_t kGetMode = 0x0F00;
constexpr std::uint16_t kVideoStateSize = 0x1C00;  // AH 1Ch, AL 00h
constexpr std::uint16_t kAlternateSelect = 0x1200;
constexpr std::uint8_t kVideoAddressing = 0x32;
constexpr std::uint8_t kEgaInformation = 0x10;
constexpr std::uint16_t kUnanswered = 0xFFFF;

// CGA status register bits.
constexpr std::uint8_t kDisplayOff = 0x01;
constexpr std::uint8_t kVerticalRetrace = 0x08;

}  // namespace

VideoWriter::VideoWriter(BiosVideo& bios) : bios_(bios) {}

void VideoWriter::VideoInit() {
  VideoSegment = GetVideoMode() == kMonoMode ? kMonoSegment : kColourSegment;
  SnowCheck = DetectAdapter() == kCga;
}

std::uint8_t VideoWriter::GetVideoMode() {
  Regs r;
  r.ax = kGetMode;
  bios_.Int10(r);
  BiosVideoMode = r.al();
  return BiosVideoMode;
}

std::uint8_t VideoWriter::DetectAdapter() {
  std::uint8_t mode = GetVideoMode();

  // Newest first: only a VGA knows the video state service.
  Regs state;
  state.ax = kVideoStateSize;
  state.cx = kUnanswered;
  bios_.Int10(state);
  if (state.al() == 0x1C) return AdapterType = kVga;

  // Video addressing control answers on the MCGA (and the VGA, already found).
  Regs addressing;
  addressing.ax = kAlternateSelect;
  addressing.set_bl(kVideoAddressing);
  bios_.Int10(addressing);
  if (addressing.al() == 0x12) return AdapterType = kMcga;

  // An EGA fills in its information; its monitor must be the kind the current mode needs.
  Regs ega;
  ega.ax = kAlternateSelect;
  ega.bx = static_cast<std::uint16_t>(0xFF00 | kEgaInformation);
  ega.cx = kUnanswered;
  bios_.Int10(ega);
  if (ega.cx != kUnanswered && ega.bh() <= 1 && (ega.bh() == 1) == (mode == kMonoMode))
    return AdapterType = kEga;

  return AdapterType = mode == kMonoMode ? kMono : kCga;
}

void VideoWriter::WaitRetrace() {
  // Store during a vertical retrace, or right as a horizontal retrace begins: if one is already
  // under way it may end mid-store, so look again from the start.
  for (;;) {
    std::uint8_t status = bios_.ReadStatusPort();
    if (status & kVerticalRetrace) return;
    if (status & kDisplayOff) continue;
    while ((bios_.ReadStatusPort() & kDisplayOff) == 0) {
    }
    return;
  }
}

void VideoWriter::FastWrite(const ShortStr& text, std::uint8_t row, std::uint8_t col,
                            std::uint8_t attr) {
  // Cells follow one another through memory, so a text runs past column 80 into the next row
  // and column 0 is the last cell of the row above. Offsets before the screen's first cell
  // address no screen memory.
  long offset = (static_cast<long>(row) - 1) * kBytesPerRow + (static_cast<long>(col) - 1) * 2;
  for (std::size_t i = 0; i < text.size(); ++i, offset += 2) {
    if (SnowCheck) WaitRetrace();
    if (offset < 0) continue;
    auto at = static_cast<std::uint32_t>(offset);
    bios_.PokeScreen(VideoSegment, at, text.at(i));
    bios_.PokeScreen(VideoSegment, at + 1, attr);
  }
}

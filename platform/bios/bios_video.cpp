#include "platform/bios/bios_video.h"

#include <iterator>

namespace {

constexpr std::uint8_t kSetCursorShape = 0x01;
constexpr std::uint8_t kSetCursorPosition = 0x02;
constexpr std::uint8_t kGetCursor = 0x03;
constexpr std::uint8_t kGetMode = 0x0F;
constexpr std::uint8_t kAlternateSelect = 0x12;
constexpr std::uint8_t kVideoState = 0x1C;
constexpr std::uint8_t kEgaInformation = 0x10;   // BL of service 12h
constexpr std::uint8_t kVideoAddressing = 0x32;  // BL of service 12h
constexpr std::uint8_t kStateBufferSize = 0x00;  // AL of service 1Ch
constexpr std::uint8_t kMonoMode = 7;
constexpr std::uint8_t kColourMode = 3;
constexpr auto kColumns = static_cast<std::uint8_t>(LocalConsole::kColumns);
constexpr std::uint16_t kMonoSegment = 0xB000;
constexpr std::uint16_t kColourSegment = 0xB800;
// EGA information as a 256 KB EGA/VGA reports it: BL memory size code 3, CH feature bits 0,
// CL switch setting 9 (enhanced colour display).
constexpr std::uint8_t kEgaMemory256K = 3;
constexpr std::uint8_t kEgaSwitches = 0x09;
// Size of the video state buffer for all states, in 64-byte blocks.
constexpr std::uint16_t kStateBlocks = 0x000C;

// Status port 3DAh bits.
constexpr std::uint8_t kDisplayOff = 0x01;  // horizontal retrace or display disabled
constexpr std::uint8_t kVerticalRetrace = 0x08;
// One retrace cycle as successive reads see it: drawing, a horizontal retrace, and at the end a
// vertical retrace (in which the display is off as well).
constexpr std::uint8_t kStatusCycle[] = {0,
                                         0,
                                         kDisplayOff,
                                         0,
                                         0,
                                         kDisplayOff,
                                         kDisplayOff | kVerticalRetrace,
                                         kDisplayOff | kVerticalRetrace};

}  // namespace

BiosVideo::BiosVideo(LocalConsole& console) : console_(console) {}

void BiosVideo::Emulate(VideoAdapter adapter) {
  adapter_ = adapter;
  mode_ = adapter == VideoAdapter::Mono ? kMonoMode : kColourMode;
  ega_monitor_.reset();
}

void BiosVideo::Int10(Regs& r) {
  // An adapter answers only the services its BIOS has; a call it does not know returns with the
  // registers as they were, which is how the video writer tells the adapters apart.
  bool ega = adapter_ == VideoAdapter::Ega || adapter_ == VideoAdapter::Vga;
  switch (r.ah()) {
    case kSetCursorShape:
      console_.SetCursorShape(r.ch(), r.cl());
      break;
    case kSetCursorPosition:
      if (r.bh() == 0) console_.SetHardwareCursor(r.dh() + 1, r.dl() + 1);
      break;
    case kGetCursor:
      r.set_dh(static_cast<std::uint8_t>(console_.CursorRow() - 1));
      r.set_dl(static_cast<std::uint8_t>(console_.CursorCol() - 1));
      r.set_ch(console_.CursorStart());
      r.set_cl(console_.CursorEnd());
      break;
    case kGetMode:
      r.set_al(mode_);
      r.set_ah(kColumns);
      r.set_bh(0);
      break;
    case kAlternateSelect:
      if (r.bl() == kEgaInformation && ega) {
        r.set_bh(ega_monitor_.value_or(mode_ == kMonoMode ? 1 : 0));
        r.set_bl(kEgaMemory256K);
        r.set_ch(0);
        r.set_cl(kEgaSwitches);
      } else if (r.bl() == kVideoAddressing &&
                 (adapter_ == VideoAdapter::Mcga || adapter_ == VideoAdapter::Vga)) {
        r.set_al(kAlternateSelect);
      }
      break;
    case kVideoState:
      if (r.al() == kStateBufferSize && adapter_ == VideoAdapter::Vga) {
        r.set_al(kVideoState);
        r.bx = kStateBlocks;
      }
      break;
    default:
      break;
  }
}

void BiosVideo::PokeScreen(std::uint16_t segment, std::uint32_t offset, std::uint8_t value) {
  if (segment == (mode_ == kMonoMode ? kMonoSegment : kColourSegment))
    console_.PokeByte(offset, value);
}

std::uint8_t BiosVideo::PeekScreen(std::uint16_t segment, std::uint32_t offset) const {
  if (segment == (mode_ == kMonoMode ? kMonoSegment : kColourSegment))
    return console_.PeekByte(offset);
  return 0xFF;  // no memory answers there
}

std::uint8_t BiosVideo::ReadStatusPort() {
  std::uint8_t value = kStatusCycle[status_phase_ % std::size(kStatusCycle)];
  ++status_phase_;
  return value;
}

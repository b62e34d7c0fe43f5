#pragma once
// BiosVideo: the BIOS video services (INT 10h) the direct video writer and the cursor use, and
// the screen memory they address. By default it answers as a VGA in mode 3; tests may make it
// a monochrome adapter (mode 7), a CGA, an EGA or an MCGA.
//   01h cursor shape (CH start, CL end), 02h cursor position (DH row, DL column, 0-based,
//   page BH 0), 03h cursor position and shape read back,
//   0Fh mode (AL), 12h BL=10h EGA information, 12h BL=32h video addressing,
//   1Ch AL=00h video state buffer size.
// Screen memory: segment B800h in colour modes and B000h in mode 7 map onto the console's cells;
// writes to the other segment go nowhere visible. Port 3DAh is the CGA status register.
#include <cstdint>
#include <optional>

#include "platform/bios/regs.h"
#include "platform/console/console.h"

enum class VideoAdapter : std::uint8_t { Mono, Cga, Ega, Mcga, Vga };

class BiosVideo {
 public:
  explicit BiosVideo(LocalConsole& console);

  void Emulate(VideoAdapter adapter);  // also sets the mode: 7 for Mono, 3 otherwise
  VideoAdapter Adapter() const { return adapter_; }
  void SetMode(std::uint8_t mode) { mode_ = mode; }
  // The monitor an EGA or VGA reports in its information (12h, BL=10h, BH: 0 colour,
  // 1 monochrome). By default it is the one that shows the current mode; a machine with a second
  // adapter beside the EGA has the current mode on the other adapter's monitor.
  void SetEgaMonitor(std::uint8_t monitor) { ega_monitor_ = monitor; }

  void Int10(Regs& r);

  // Stores a byte of screen memory at segment:offset.
  void PokeScreen(std::uint16_t segment, std::uint32_t offset, std::uint8_t value);
  std::uint8_t PeekScreen(std::uint16_t segment, std::uint32_t offset) const;
  // The CGA status port: bit 0 display off or horizontal retrace, bit 3 vertical retrace.
  // Successive reads step through a retrace cycle: display, display, horizontal retrace,
  // display, display, horizontal retrace, vertical retrace, vertical retrace, and again.
  std::uint8_t ReadStatusPort();
  std::uint32_t StatusReads() const { return status_phase_; }

 private:
  LocalConsole& console_;
  VideoAdapter adapter_ = VideoAdapter::Vga;
  std::uint8_t mode_ = 3;
  std::optional<std::uint8_t> ega_monitor_;
  std::uint32_t status_phase_ = 0;
};

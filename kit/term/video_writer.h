#pragma once
// VideoWriter: direct writes of character and attribute into text screen memory, the fast path
// the colour-code writer draws with. VideoInit finds the screen memory (B000h in monochrome mode
// 7, B800h otherwise) and sets SnowCheck on a CGA, whose memory shows snow when written outside
// a retrace; then every cell waits for a retrace on the status port 3DAh first.
#include <cstdint>

#include "base/short_str.h"
#include "platform/bios/bios_video.h"

class VideoWriter {
 public:
  static constexpr std::uint8_t kMono = 0, kCga = 1, kEga = 2, kMcga = 3, kVga = 4;

  explicit VideoWriter(BiosVideo& bios);

  void VideoInit();
  std::uint8_t DetectAdapter();
  std::uint8_t GetVideoMode();
  // Writes the text's characters with attr into consecutive cells from (row, col), past
  // column 80 into the next row; nothing is clipped and the cursor does not move.
  void FastWrite(const ShortStr& text, std::uint8_t row, std::uint8_t col, std::uint8_t attr);

  std::uint16_t VideoSegment = 0xB800;
  bool SnowCheck = false;
  std::uint8_t AdapterType = kVga;
  std::uint8_t BiosVideoMode = 3;

 private:
  void WaitRetrace();
  BiosVideo& bios_;
};

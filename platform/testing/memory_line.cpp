/*
 * Hands out queued bytes oldest first; 0xFF reads as 255, not -1.
 */
#include "platform/testing/memory_line.h"

int MemoryLine::Read() {
  if (in_.empty()) return -1;
  int byte = static_cast<std::uint8_t>(in_.front());
  in_.pop_front();
  return byte;
}

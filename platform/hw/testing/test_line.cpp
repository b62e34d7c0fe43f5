/*
 * Hands out queued bytes and records the DTR, break and settings calls.
 */
#include "platform/hw/testing/test_line.h"

int TestLine::Read() {
  ++asks_;
  if (in_.empty()) return -1;
  // Going through uint8_t makes FFh 255, never the -1 of an empty queue.
  const int byte = static_cast<std::uint8_t>(in_.front());
  in_.pop_front();
  return byte;
}

void TestLine::SetDtr(bool on) {
  if (on != dtr_) ++dtr_changes_;
  dtr_ = on;
}

void TestLine::SetSettings(const LineSettings& s) {
  settings_ = s;
  applied_.push_back(s);
}

void TestLine::SetBreak(bool on) {
  if (on && !break_) ++breaks_;
  break_ = on;
}

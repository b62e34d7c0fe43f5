#pragma once
// StatusLine: the sysop's two-row status line at the top of the local screen. It is written
// straight into the colour text memory (B800h), cell by cell, without the cursor and the text
// window, so the rest of the local output scrolls in the window below it without touching it.
// On a monochrome adapter, whose screen is at B000h, it does not show.
#include <cstdint>

#include "base/short_str.h"
#include "kit/core/call_clock.h"
#include "kit/core/kit_state.h"
#include "kit/core/status_drawer.h"

class BiosVideo;
class LocalConsole;
class Process;

class StatusLine {
 public:
  StatusLine(KitState& state, CallClock& clock, BiosVideo& video, LocalConsole& console,
             Process& process);

  void DrawStatus(StatusPart part);
  void PutStatusText(int col, int row, const ShortStr& text, std::uint8_t fore, std::uint8_t back);
  // The text window below the status line (or the whole height when it is off), the cursor
  // kept where it stands in the window.
  void RestoreWindow();

 private:
  KitState& state_;
  CallClock& clock_;
  BiosVideo& video_;
  LocalConsole& console_;
  Process& process_;
};

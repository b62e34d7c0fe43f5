#pragma once
// StatusPart names what a status-line redraw covers; StatusDrawer is the status line as the
// call clock, which the line shows and which sits below it, asks for a redraw.
#include <cstdint>

enum class StatusPart : std::uint8_t {
  AllFields,   // every field (Background paints the rows first when they are new)
  Caller,      // name (blinking when the caller paged) and location
  TimeLeft,    // the minutes left (when a caller is named) and the free memory
  Background,  // both rows blank in the status colours
  Flags,       // the "Flags:[...]" field
  Hidden,      // both rows blank in black: the status line is off
};

class StatusDrawer {
 public:
  virtual void DrawStatus(StatusPart part) = 0;

 protected:
  ~StatusDrawer() = default;
};

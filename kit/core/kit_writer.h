#pragma once
// KitWriter: the output pipeline's writes as the components below it use them (the call clock's
// warning, the sysop's macros, the chat). The pipeline itself is in kit/term.
#include <cstdint>

#include "base/short_str.h"

class KitWriter {
 public:
  // Colour codes and @-tokens turned into ANSI for the caller and attributes locally.
  virtual void WriteColour(const ShortStr& text) = 0;
  // Text that may hold ANSI sequences, to both sides.
  virtual void WriteText(const ShortStr& text) = 0;
  virtual void WriteLine(const ShortStr& text) = 0;
  // Erases `count` characters left of the cursor on both screens.
  virtual void EraseChars(std::uint8_t count) = 0;

 protected:
  ~KitWriter() = default;
};

// The local ANSI interpreter on any bytes a caller's text or a display file can hold: no crash,
// no sanitizer report, and the console's cursor never leaves the window.
#include <cstdint>
#include <cstdlib>

#include "kit/term/local_ansi.h"
#include "platform/console/console.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  LocalConsole console(25);
  // The first byte chooses the window: the whole screen, or the rows below a status line.
  if (data[0] & 1) console.SetWindow(1, 3, LocalConsole::kColumns, 25);
  int clears = 0;
  LocalAnsi ansi(console, {.onClear = [&clears] { ++clears; },
                           .ignoreColour = [&data] { return (data[0] & 2) != 0; },
                           .noteIgnored = [](std::string_view) {}});
  for (std::size_t i = 1; i < size; ++i) {
    ansi.LocalAnsiChar(data[i]);
    const int width = console.WindowRight() - console.WindowLeft() + 1;
    const int height = console.WindowBottom() - console.WindowTop() + 1;
    if (console.WhereX() < 1 || console.WhereX() > width || console.WhereY() < 1 ||
        console.WhereY() > height)
      std::abort();
    if (ansi.Params().size() > LocalAnsi::kMaxParams) std::abort();
  }
  return 0;
}

// The text macro unit's scan and expansion of @-codes on any text, embedded commands shown and
// not carried out: no crash, no sanitizer report, no halt.
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzz::Door& d = fuzz::TheDoor();
  const bool line = (data[0] & 1) != 0;
  bool halted = true;
  fuzz::RunOne(d, [&] {
    for (const ShortStr& text : fuzz::Texts(data + 1, size - 1)) {
      if (line)
        d.macros->ShowLine(text, EmbeddedCommands::Show);
      else
        d.macros->ShowText(text, EmbeddedCommands::Show);
    }
    halted = false;
  });
  // Showing a text never ends the program: only a wait could, and none is started here.
  if (halted) std::abort();
  return 0;
}

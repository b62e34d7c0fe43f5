// The colour-code writer on any text: no crash, no sanitizer report, the kit cursor stays on
// the screen, and in ASC mode the caller gets no colour sequence (only a screen clear).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzz::Door& d = fuzz::TheDoor();
  KitState& state = d.h.kit().state();
  const bool ansi = (data[0] & 1) != 0;
  state.GraphicsMode = ansi ? "ANS" : "ASC";
  fuzz::RunOne(d, [&] {
    for (const ShortStr& text : fuzz::Texts(data + 1, size - 1)) {
      // Escape bytes of the text itself go to the caller as they are; in ASC mode only an
      // @CLS@ token (which starts with an "@") adds one of its own.
      std::size_t escapesInText = 0, ats = 0;
      for (std::size_t i = 0; i < text.size(); ++i) {
        escapesInText += text[i] == '\x1b';
        ats += text[i] == '@';
      }
      (void)d.h.link().TakeSent();
      d.h.kit().output().WriteColour(text);
      const std::string sent = d.h.link().TakeSent();
      if (state.CursorCol < 1 || state.CursorCol > 80 || state.CursorRow < 1 ||
          state.CursorRow > state.ScreenRows)
        std::abort();
      if (!ansi) {
        std::size_t escapes = 0;
        for (char c : sent) escapes += c == '\x1b';
        if (escapes > escapesInText + ats) std::abort();
      }
    }
  });
  return 0;
}

#pragma once
// LocalAnsi: the local ANSI interpreter. Every character of text that may hold ANSI sequences
// (WriteText, ANSI display files) is fed here one at a time and drawn on the local console, so
// the sysop sees what the caller's terminal shows. Understands the PC terminal subset: CUP (H,
// f), CUU/CUD/CUF/CUB (A-D), ED (J, value 2 only), EL (K), SGR (m), SCP (s) and RCP (u);
// anything else ends quietly. Positions are relative to the console's text window.
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/short_str.h"
#include "platform/console/console.h"

class LocalAnsi {
 public:
  struct Hooks {
    // A form feed or ESC [2J cleared the window: the kit homes its cursor and line count.
    std::function<void()> onClear;
    // BbsConfig.LocalIgnoreColour: SGR sequences end without effect.
    std::function<bool()> ignoreColour;
  };

  LocalAnsi(LocalConsole& console, Hooks hooks);

  void LocalAnsiChar(std::uint8_t c);
  // LocalAnsiChar of each character in turn; plain text between sequences goes to the console
  // as a run.
  void LocalAnsiText(std::string_view text);

  std::uint8_t AnsiState = 0;  // 0 text, 1 after ESC, 2 in a control sequence
  ShortStr AnsiParams;         // at most 10 characters
  std::uint8_t SavedCol = 0, SavedRow = 0;

 private:
  int TakeParam();  // the next parameter, 0 when none
  void Final(std::uint8_t c);
  void Colour();
  LocalConsole& console_;
  Hooks hooks_;
};

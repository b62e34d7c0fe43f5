#pragma once
// LocalAnsi: the local ANSI interpreter. Every character of text that may hold ANSI sequences
// (WriteText, ANSI display files) is fed here one at a time and drawn on the local console, so
// the sysop sees what the caller's terminal shows. Understands the PC terminal subset: CUP (H,
// f), CUU/CUD/CUF/CUB (A-D), ED (J, value 2 only), EL (K), SGR (m), SCP (s) and RCP (u);
// anything else ends quietly on the screen, and is noted once per kind for the trace (noteIgnored).
// Positions are relative to the console's text window.
#include <array>
#include <bitset>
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
    // Input the interpreter ignores, in words, the first time each kind is met: a control
    // sequence with a final character it does not know ("ansi: ignored CSI final 'z' (first of
    // its kind)"), an ESC followed by anything but "[". Unset: nothing is noted.
    std::function<void(std::string_view)> noteIgnored;
  };
  // Where the parse stands: in plain text, after an ESC, or in a control sequence (after ESC
  // and "[").
  enum class State : std::uint8_t { Text, Escape, Control };
  static constexpr std::size_t kMaxParams = 10;  // parameter characters kept of one sequence

  LocalAnsi(LocalConsole& console, Hooks hooks);

  void LocalAnsiChar(std::uint8_t c);
  // LocalAnsiChar of each character in turn; plain text between sequences goes to the console
  // as a run.
  void LocalAnsiText(std::string_view text);

  // The parse state, for those who watch it (it carries over from one call to the next).
  State ParseState() const { return AnsiState; }
  const ShortStr& Params() const { return AnsiParams; }

  std::uint8_t SavedCol = 0, SavedRow = 0;

 private:
  // The parameters of one sequence, read once from AnsiParams: each number up to its ";" (0
  // when there are no digits), kept as a 16-bit word; a ";" at the very end starts no further
  // parameter. One past the last reads as 0.
  struct ParamList {
    std::array<std::uint16_t, kMaxParams> values{};
    std::size_t count = 0;
    std::uint16_t operator[](std::size_t i) const { return i < count ? values[i] : 0; }
  };
  static ParamList ParseParams(std::string_view text);
  // The final character's action, on the parameters collected.
  void Final(std::uint8_t c);
  void Colour(const ParamList& params);
  void Cleared();
  // Tells noteIgnored of a sequence ignored, unless one of its kind was told before.
  void IgnoredFinal(std::uint8_t c);
  void IgnoredEscape(std::uint8_t c);

  State AnsiState = State::Text;
  ShortStr AnsiParams;  // the parameter characters (digits and ";"), at most kMaxParams
  LocalConsole& console_;
  Hooks hooks_;
  // The kinds of ignored input told so far: CSI finals, characters after an ESC.
  std::bitset<256> told_finals_, told_escapes_;
};

#pragma once
// Output: the output pipeline. Everything the door shows goes through here to the caller
// (through the link), to the local screen (through the local ANSI interpreter or by direct
// writes at the kit cursor) and, while capture is on, to the capture file.
//
// The colour-code writer turns "@X" codes (background and foreground code characters) into ANSI
// colour sequences for the caller and into the local attribute, upper-cases @-tokens, clears
// both screens on @CLS@ and stops for the pause prompt at a Ctrl-A. It draws the local side by
// direct screen writes with the hardware cursor hidden and places that cursor once at the end.
//
// The pause prompt writes through this pipeline; the pipeline is given it as a PausePrompter.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/short_str.h"
#include "kit/core/kit_state.h"
#include "kit/term/local_ansi.h"
#include "kit/term/pause_prompter.h"
#include "kit/term/video_writer.h"

class BiosVideo;
class Link;
class LocalConsole;
class TextFiles;

class Output {
 public:
  Output(KitState& state, Link& link, TextFiles& texts, LocalConsole& console, BiosVideo& bios,
         VideoWriter& video, LocalAnsi& ansi, PausePrompter& pause);

  std::optional<char> LastBackground;  // empty at program start
  std::uint8_t& LocalAttr();

  void SendRemote(const ShortStr& text);
  // SendRemote of characters that are not held in a text (a run out of a display file's line).
  void SendRemoteBytes(std::string_view text);
  void WriteText(const ShortStr& text);
  // WriteText of characters that are not held in a text (a run out of a longer one).
  void WriteBytes(std::string_view text);
  void WriteLine(const ShortStr& text);
  void WriteColour(const ShortStr& text);
  void WriteBoth(const ShortStr& text);
  // Text whose control characters are to be seen, not obeyed (what another caller wrote): the
  // local screen shows every byte as its glyph at the cursor, the caller gets the printable
  // bytes and a "." for each control character, so that the text cannot move the caller's
  // cursor, clear a screen or reprogram a terminal.
  void WriteLiteral(const ShortStr& text);
  // How many writes the pipeline has made so far. A wait that keeps a picture on the screen
  // compares it before and after a key poll to learn whether something (a chat, a warning, a
  // sysop's macro) was written over it meanwhile.
  std::uint64_t Writes() const { return writes_; }
  void EraseChars(std::uint8_t count);
  void PlaceCursor(std::uint8_t col, std::uint8_t row);
  void HideCursor();
  void ShowCursor();

 private:
  // WriteColour's parts: a colour code "@X" back fore; an @-token; the count of characters
  // shown, ShownLength, which saturates at 255.
  void ColourCode(char back, char fore);
  void AtToken(ShortStr token);
  void CountShown(std::size_t n);

  KitState& state_;
  Link& link_;
  TextFiles& texts_;
  LocalConsole& console_;
  BiosVideo& bios_;
  VideoWriter& video_;
  LocalAnsi& ansi_;
  PausePrompter& pause_;
  std::uint64_t writes_ = 0;
};

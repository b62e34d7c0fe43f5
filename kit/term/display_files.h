#pragma once
// DisplayFiles: ANSI or plain text files sent byte for byte (and drawn locally through the
// local ANSI interpreter), and ".PCB" colour-code files written line by line with WriteColour.
// Both are read through the shared text-file driver with deny-none sharing, so that several
// nodes can show one file at a time, and both page with the More prompt and stop on Ctrl-C.
//
// During a display the call monitor does not run: the abort check polls the link and the
// keyboard itself, once a line from the tenth line of a page on, and whatever it takes is lost.
#include <cstdint>

#include "base/short_str.h"
#include "kit/core/kit_state.h"
#include "kit/core/text_driver.h"
#include "kit/term/local_ansi.h"
#include "kit/term/output.h"
#include "kit/term/prompts.h"

class DosFiles;
class Keyboard;
class Link;
class LocalConsole;
class TextFiles;

// Whether a display stops for the More prompt when a page is full.
enum class Paging : std::uint8_t { Pause, NoPause };

class DisplayFiles {
 public:
  DisplayFiles(KitState& state, Link& link, Keyboard& keyboard, LocalConsole& console,
               DosFiles& dos, TextFiles& texts, SharedTextDriver& textDriver, LocalAnsi& ansi,
               Output& output, Prompts& prompts);

  void DisplayFile(const ShortStr& path, Paging paging);
  void DisplayColourFile(const ShortStr& path, Paging paging);

 private:
  void DisplayAbortCheck(std::uint8_t& lastAbortKey);
  // Opens a display file through the shared driver with open mode 42h; the mode is set back to
  // 2 right after the open.
  void OpenShared(TextFile& f, const ShortStr& path, std::uint8_t* buffer, std::size_t size);

  KitState& state_;
  Link& link_;
  Keyboard& keyboard_;
  LocalConsole& console_;
  DosFiles& dos_;
  TextFiles& texts_;
  SharedTextDriver& text_driver_;
  LocalAnsi& ansi_;
  Output& output_;
  Prompts& prompts_;
};

#pragma once
// The state of one macro scan, shared by the scan loop (macro_unit.cpp), the code table
// (macro_codes.cpp) and the embedded commands (embedded.cpp). Each scan has its own: a file shown
// by @TYPE: is scanned line by line from inside the scan of the calling text.
//
//   ScanPos      1-based position of the character being handled
//   ScanToken    the up to 12 characters from ScanPos on, upper-cased
//   ScanLine     the whole text, upper-cased; the embedded commands take their argument from it
//   CodeHandled  the character at ScanPos began a code that has been consumed
#include <cstdint>
#include <string_view>

#include "base/short_str.h"
#include "text/macro_unit.h"

struct MacroUnit::Scan {
  static constexpr std::size_t kTokenLength = 12;

  std::string_view text;  // as given; the scan's caller holds it
  std::uint16_t ScanPos = 1;
  ShortStr ScanToken;
  ShortStr ScanLine;
  bool CodeHandled = false;
  EmbeddedCommands commands = EmbeddedCommands::Run;

  std::size_t Length() const { return text.size(); }
};

#pragma once
// Utf8Line: a line for a caller whose terminal speaks UTF-8 rather than the PC's code page (a
// telnet client in a terminal of today). The door's output goes out with every code page 437
// byte that is a picture on a PC screen (box and block characters, letters with accents, the
// glyphs of most control bytes) turned into its Unicode character; the controls a terminal acts
// on (NUL, BEL, BS, TAB, LF, VT, FF, CR, ESC) pass as they are. What the caller types comes in as
// code page 437: a character the code page lacks is dropped, a sequence cut between two reads
// is kept until its rest arrives. It wraps another line and changes nothing else of it.
#include <memory>
#include <string>

#include "platform/line/line_filter.h"

class Utf8Line final : public LineFilter {
 public:
  explicit Utf8Line(std::unique_ptr<Line> inner);

  std::size_t Available() override;
  int Read() override;
  void Write(std::uint8_t byte) override;
  // Each byte is turned into its UTF-8 form on its own.
  void WriteBlock(const std::uint8_t* bytes, std::size_t count) override {
    for (std::size_t i = 0; i < count; ++i) Write(bytes[i]);
  }
  // A sequence cut off between two reads completes only with more input from the inner line.
  bool MayHaveNews() override { return in_pos_ != in_.size() || inner_->MayHaveNews(); }
  // What is held here only changes with a read of this line; and ASCII reads the same in UTF-8,
  // so what the line is told at its end goes to the line underneath as it is.

  // The most taken from the inner line at a time, to be decoded.
  static constexpr std::size_t kDecodeRun = 4096;

 private:
  void Decode();     // takes what the inner line has and turns it into code page 437
  std::string raw_;  // UTF-8 not decoded yet (a cut-off sequence)
  std::string in_;   // code page 437 ready to read
  std::size_t in_pos_ = 0;
};

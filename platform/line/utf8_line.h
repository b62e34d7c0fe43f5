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

#include "platform/line/line.h"

class Utf8Line final : public Line {
 public:
  explicit Utf8Line(std::unique_ptr<Line> inner);

  std::size_t Available() override;
  int Read() override;
  void Write(std::uint8_t byte) override;
  void Flush() override { inner_->Flush(); }
  void DiscardOutput() override { inner_->DiscardOutput(); }
  std::size_t Pending() const override { return inner_->Pending(); }
  std::uint64_t Taken() const override { return inner_->Taken(); }
  void StopOutput() override { inner_->StopOutput(); }
  bool Carrier() override { return inner_->Carrier(); }
  bool Dsr() override { return inner_->Dsr(); }
  bool Cts() override { return inner_->Cts(); }
  bool Ri() override { return inner_->Ri(); }
  void SetDtr(bool on) override { inner_->SetDtr(on); }
  void SetRts(bool on) override { inner_->SetRts(on); }
  void SetSettings(const LineSettings& s) override { inner_->SetSettings(s); }
  void SetBreak(bool on) override { inner_->SetBreak(on); }
  LineSettings Settings() const override { return inner_->Settings(); }
  int Fd() const override { return inner_->Fd(); }
  int OutFd() const override { return inner_->OutFd(); }
  bool ReadsInput() override { return inner_->ReadsInput(); }
  bool CarrierNeedsLooking() override { return inner_->CarrierNeedsLooking(); }
  // A sequence cut off between two reads completes only with more input from the inner line.
  bool MayHaveNews() override { return in_pos_ != in_.size() || inner_->MayHaveNews(); }
  // What is held here only changes with a read of this line.
  const std::atomic<std::uint32_t>* NewsWord() override { return inner_->NewsWord(); }
  void DropCarrier() override { inner_->DropCarrier(); }
  void Release() override { inner_->Release(); }
  std::string AwaitedAt() const override { return inner_->AwaitedAt(); }
  std::string Answer(int stopFd) override { return inner_->Answer(stopFd); }
  void EndGently(int waitMs) override { inner_->EndGently(waitMs); }
  // ASCII reads the same in UTF-8: the text goes to the line underneath as it is.
  void TellAndEnd(std::string_view text, int waitMs) override { inner_->TellAndEnd(text, waitMs); }

  Line& inner() { return *inner_; }
  // The most taken from the inner line at a time, to be decoded.
  static constexpr std::size_t kDecodeRun = 4096;

 private:
  void Decode();  // takes what the inner line has and turns it into code page 437
  std::unique_ptr<Line> inner_;
  std::string raw_;  // UTF-8 not decoded yet (a cut-off sequence)
  std::string in_;   // code page 437 ready to read
  std::size_t in_pos_ = 0;
};

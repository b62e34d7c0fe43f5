#pragma once
// CharsetProbeLine: a line with ",charset=auto". When the door first sends the caller anything
// (with a caller on the line), it asks the caller's terminal whether it shows code page 437 or
// UTF-8 (terminal_answers.h; on a telnet line also what the client says of itself: TTYPE, NAWS,
// CHARSET), waits for the answers, each question with its own deadline, and from then on is the
// line as it would be without ",utf8" or with it. Until then the door waits: its first output
// goes out after the decision, in the character set decided.
//
// The terminal's answers never reach the door: what the caller typed meanwhile is kept in
// order, an answer split over reads is put together, and an answer that comes after its
// deadline, or malformed, is still taken out for a while after the probe (until the caller's
// first key that is no answer, or kLateMs). A terminal that answers nothing gets code page 437.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/line/line.h"
#include "platform/line/terminal_answers.h"

class CharsetProbeLine final : public Line {
 public:
  // The clock (milliseconds, any start) and the wait for the caller's bytes (at most `ms`) the
  // probe runs on. Empty ones are the host's monotonic clock and a poll of the line's descriptor.
  struct Timing {
    std::function<std::int64_t()> nowMs;
    std::function<void(Line& raw, int ms)> wait;
  };

  // The first cursor report is waited for this long; each later one this long after the one
  // before; the telnet client's answers this long from the start. The whole probe never takes
  // longer than kWholeMs.
  static constexpr int kFirstAnswerMs = 1000;
  static constexpr int kNextAnswerMs = 300;
  static constexpr int kTelnetMs = 600;
  static constexpr int kWholeMs = 1400;
  // After the probe, answers are still taken out of the input this long.
  static constexpr int kLateMs = 5000;
  // A begun sequence (an Esc) that goes no further in this long is the caller's key.
  static constexpr int kEscMs = 150;

  explicit CharsetProbeLine(std::unique_ptr<Line> inner, Timing timing = {});
  ~CharsetProbeLine() override;

  // What the caller types before the door's first output reaches it as it came: the door may
  // look for keys long before it shows anything (the UART build's receiver is pumped from the
  // moment the port is set up), and keys it takes then are not to be held.
  std::size_t Available() override { return top_->Available(); }
  int Read() override { return top_->Read(); }
  void Write(std::uint8_t byte) override { Decided().Write(byte); }
  void WriteBlock(const std::uint8_t* bytes, std::size_t count) override {
    Decided().WriteBlock(bytes, count);
  }
  void Flush() override { top_->Flush(); }
  void DiscardOutput() override { top_->DiscardOutput(); }
  std::size_t Pending() const override { return top_->Pending(); }
  std::uint64_t Taken() const override { return top_->Taken(); }
  void StopOutput() override { top_->StopOutput(); }
  bool Carrier() override { return top_->Carrier(); }
  bool Dsr() override { return top_->Dsr(); }
  bool Cts() override { return top_->Cts(); }
  bool Ri() override { return top_->Ri(); }
  void SetDtr(bool on) override { top_->SetDtr(on); }
  void SetRts(bool on) override { top_->SetRts(on); }
  void SetSettings(const LineSettings& s) override { top_->SetSettings(s); }
  void SetBreak(bool on) override { top_->SetBreak(on); }
  LineSettings Settings() const override { return top_->Settings(); }
  int Fd() const override { return top_->Fd(); }
  int OutFd() const override { return top_->OutFd(); }
  bool ReadsInput() override { return top_->ReadsInput(); }
  bool CarrierNeedsLooking() override { return top_->CarrierNeedsLooking(); }
  bool MayHaveNews() override { return top_->MayHaveNews(); }
  const std::atomic<std::uint32_t>* NewsWord() override { return top_->NewsWord(); }
  void DropCarrier() override { top_->DropCarrier(); }
  void Release() override { top_->Release(); }
  void WatchTerminal(TerminalWatch watch) override { watch_ = std::move(watch); }
  std::string AwaitedAt() const override { return top_->AwaitedAt(); }
  Status Answer(int stopFd) override { return top_->Answer(stopFd); }
  void EndGently(int waitMs) override { top_->EndGently(waitMs); }
  // A caller turned away is not asked about their terminal first.
  void TellAndEnd(std::string_view text, int waitMs) override { top_->TellAndEnd(text, waitMs); }

  // What was decided; nothing before the probe ran.
  const std::optional<terminal::Decision>& Decision() const { return decision_; }
  // The terminal as the viewers show it ("UTF-8, 80x24, xterm"); empty before the probe ran.
  const std::string& Description() const { return description_; }

 private:
  class Filter;
  // The line as decided for output, the probe run first when it has not been and a caller is
  // there.
  Line& Decided();
  void Probe();
  void Note(const std::string& text);

  Timing timing_;
  Filter* filter_;             // the answer filter, at the bottom of top_
  std::unique_ptr<Line> top_;  // the filter, or a Utf8Line over it
  std::optional<terminal::Decision> decision_;
  std::string description_;
  TerminalWatch watch_;
};

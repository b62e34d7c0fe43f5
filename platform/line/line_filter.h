#pragma once
// LineFilter: a line that wraps another and passes every operation on to it. A wrapper (the
// UTF-8 layer, the trace of a line, the hold before the door confines itself) overrides only
// what it changes, so an operation that Line gains reaches the line underneath through every
// wrapper without each one repeating it.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/line/line.h"

class LineFilter : public Line {
 public:
  explicit LineFilter(std::unique_ptr<Line> inner) : inner_(std::move(inner)) {}

  std::size_t Available() override { return inner_->Available(); }
  int Read() override { return inner_->Read(); }
  void Write(std::uint8_t byte) override { inner_->Write(byte); }
  void WriteBlock(const std::uint8_t* bytes, std::size_t count) override {
    inner_->WriteBlock(bytes, count);
  }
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
  LineSettings Settings() const override { return inner_->Settings(); }
  void SetBreak(bool on) override { inner_->SetBreak(on); }
  int Fd() const override { return inner_->Fd(); }
  bool ReadsInput() override { return inner_->ReadsInput(); }
  int OutFd() const override { return inner_->OutFd(); }
  bool CarrierNeedsLooking() override { return inner_->CarrierNeedsLooking(); }
  bool MayHaveNews() override { return inner_->MayHaveNews(); }
  const std::atomic<std::uint32_t>* NewsWord() override { return inner_->NewsWord(); }
  const TelnetClient* AskTelnetClient() override { return inner_->AskTelnetClient(); }
  void WatchTerminal(TerminalWatch watch) override { inner_->WatchTerminal(std::move(watch)); }
  void DropCarrier() override { inner_->DropCarrier(); }
  std::string AwaitedAt() const override { return inner_->AwaitedAt(); }
  Status Answer(int stopFd) override { return inner_->Answer(stopFd); }
  void EndGently(int waitMs) override { inner_->EndGently(waitMs); }
  void TellAndEnd(std::string_view text, int waitMs) override { inner_->TellAndEnd(text, waitMs); }
  void Release() override { inner_->Release(); }

  Line& inner() { return *inner_; }

 protected:
  std::unique_ptr<Line> inner_;
};

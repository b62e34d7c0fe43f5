#pragma once
// TestLine: the far end of a serial line, for device tests. What the test queues with Type()
// arrives as the caller's bytes; what the device sends is collected (Sent()). The modem inputs
// are switches; the outputs (DTR, RTS, break) and every settings change are recorded. Hold()
// makes the line refuse output, as a caller who stopped reading does: it then reports a backlog
// and takes nothing.
#include <cstddef>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/line/line.h"

class TestLine final : public Line {
 public:
  static constexpr std::size_t kBacklog = 1 << 20;

  std::size_t Available() override { return in_.size(); }
  int Read() override;
  void Write(std::uint8_t byte) override {
    if (stopped_) return;
    out_.push_back(static_cast<char>(byte));
    ++taken_;
  }
  void Flush() override {}
  std::size_t Pending() const override { return holding_ && !stopped_ ? kBacklog : 0; }
  std::uint64_t Taken() const override { return taken_; }
  void StopOutput() override { stopped_ = true; }
  bool Carrier() override { return ++asks_, carrier_; }
  bool Dsr() override { return ++asks_, dsr_; }
  bool Cts() override { return ++asks_, cts_; }
  bool Ri() override { return ++asks_, ri_; }
  bool MayHaveNews() override { return ++news_asks_, !quiet_; }
  const std::atomic<std::uint32_t>* NewsWord() override { return with_word_ ? &word_ : nullptr; }
  void SetDtr(bool on) override;
  void SetRts(bool on) override { rts_ = on; }
  void SetSettings(const LineSettings& s) override;
  LineSettings Settings() const override { return settings_; }
  void SetBreak(bool on) override;
  int Fd() const override { return -1; }
  void DropCarrier() override { carrier_ = false; }

  void Type(std::string_view bytes) { in_.insert(in_.end(), bytes.begin(), bytes.end()); }
  std::size_t Unread() const { return in_.size(); }
  void Hold(bool on) { holding_ = on; }
  void SetCarrier(bool on) { carrier_ = on; }
  void SetDsr(bool on) { dsr_ = on; }
  void SetCts(bool on) { cts_ = on; }
  void SetRi(bool on) { ri_ = on; }
  // A quiet line says it has no news (as a host line whose descriptor has been quiet since an
  // empty read); Asks counts the reads and modem-input looks the device made.
  void SetQuiet(bool on) { quiet_ = on; }
  long Asks() const { return asks_; }
  // A line made with a news word (as a host line on a socket): Signal moves it, as the input
  // signal does. NewsAsks counts the MayHaveNews calls.
  explicit TestLine(bool withNewsWord = false) : with_word_(withNewsWord) {}
  void Signal() { word_.store(word_.load() + 1); }
  long NewsAsks() const { return news_asks_; }

  const std::string& Sent() const { return out_; }
  std::string TakeSent() { return std::exchange(out_, {}); }
  bool Dtr() const { return dtr_; }
  bool Rts() const { return rts_; }
  int DtrChanges() const { return dtr_changes_; }
  bool InBreak() const { return break_; }
  int Breaks() const { return breaks_; }
  // Every SetSettings call, in order.
  const std::vector<LineSettings>& Applied() const { return applied_; }

 private:
  std::deque<char> in_;
  std::string out_;
  bool holding_ = false;
  bool stopped_ = false;
  std::uint64_t taken_ = 0;
  bool carrier_ = true, dsr_ = true, cts_ = true, ri_ = false;
  bool quiet_ = false;
  long asks_ = 0, news_asks_ = 0;
  bool with_word_ = false;
  std::atomic<std::uint32_t> word_{0};
  bool dtr_ = false, rts_ = false, break_ = false;
  int dtr_changes_ = 0, breaks_ = 0;
  LineSettings settings_;
  std::vector<LineSettings> applied_;
};

#pragma once
// MemoryLine: an in-memory line for tests. What the program writes is collected (Sent()); what
// the test queues with Type() is read as the caller's bytes; carrier is a switch.
#include <deque>
#include <string>
#include <utility>

#include "platform/line/line.h"

class MemoryLine final : public Line {
 public:
  std::size_t Available() override { return in_.size(); }
  int Read() override;
  void Write(std::uint8_t byte) override {
    if (!stopped_) out_.push_back(static_cast<char>(byte));
  }
  void Flush() override { ++flushes_; }
  std::size_t Pending() const override { return pending_; }
  std::uint64_t Taken() const override { return taken_; }
  void StopOutput() override {
    stopped_ = true;
    pending_ = 0;
  }
  bool Carrier() override { return carrier_; }
  void SetDtr(bool on) override { dtr_ = on; }
  void SetRts(bool on) override { rts_ = on; }
  void SetSettings(const LineSettings& s) override { settings_ = s; }
  LineSettings Settings() const override { return settings_; }
  int Fd() const override { return -1; }
  void DropCarrier() override { carrier_ = false; }
  bool CarrierNeedsLooking() override { return carrier_needs_looking_; }

  void Type(std::string_view bytes) { in_.insert(in_.end(), bytes.begin(), bytes.end()); }
  void SetCarrier(bool on) { carrier_ = on; }
  const std::string& Sent() const { return out_; }
  std::string TakeSent() { return std::exchange(out_, {}); }
  bool Dtr() const { return dtr_; }
  bool Rts() const { return rts_; }
  int Flushes() const { return flushes_; }
  // A caller who stops reading: the line reports `bytes` as pending until the test takes them
  // (Take), each of which counts as taken by the host.
  void SetPending(std::size_t bytes) { pending_ = bytes; }
  void Take(std::size_t bytes) {
    taken_ += bytes;
    pending_ = bytes >= pending_ ? 0 : pending_ - bytes;
  }
  bool Stopped() const { return stopped_; }
  void SetCarrierNeedsLooking(bool on) { carrier_needs_looking_ = on; }

 private:
  std::deque<char> in_;
  std::string out_;
  bool carrier_ = true, dtr_ = false, rts_ = false, carrier_needs_looking_ = false;
  int flushes_ = 0;
  std::size_t pending_ = 0;
  std::uint64_t taken_ = 0;
  bool stopped_ = false;
  LineSettings settings_;
};

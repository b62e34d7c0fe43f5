#pragma once
// HwTime: the time the emulated devices run on, finer than the BIOS tick: a UART's character
// time at 115200 bps is under 0.1 ms. Only the receive FIFO's time-out and the length of a break
// depend on it (transmit is not paced). The machine runs its devices on the host's monotonic
// clock; device tests use ManualHwTime and move it themselves.
#include <cstdint>

class HwTime {
 public:
  virtual ~HwTime() = default;
  virtual std::int64_t Nanos() = 0;
};

class HostHwTime final : public HwTime {
 public:
  std::int64_t Nanos() override;
};

class ManualHwTime final : public HwTime {
 public:
  std::int64_t Nanos() override { return now_; }
  void Advance(std::int64_t nanos) { now_ += nanos; }

 private:
  std::int64_t now_ = 0;
};

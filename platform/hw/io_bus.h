#pragma once
// IoBus: the PC's I/O port space, 64K 8-bit ports. A device claims a range of ports and holds
// the claim as a handle (IoRange) that gives the ports back when it is destroyed. An access to
// a port nobody claims reads FFh (the bus floats high) and a write there is lost. A 16-bit access
// is two 8-bit ones, low byte at the port and high byte at the next, as the ISA bus splits it for
// 8-bit cards.
//
// Every access is one platform call (see call_gate.h): interrupts and line bytes are delivered
// when it ends, never inside it.
//
// A port finds its device in a table indexed by the port (256 pages of 256 ports, a page made
// when a claim first reaches it; pages nobody claims share one empty page), so an access costs
// two loads and one call of the device, whatever is on the bus.
//
// An observer (SetObserver) hears every 8-bit access after it happened, with the value read or
// written, and every interrupt the CPU takes (PcHardware reports those). With none set an access
// pays one pointer test. To trace the register traffic:
//   struct Trace final : IoObserver {
//     void Accessed(std::uint16_t port, std::uint8_t value, bool write) override { ... }
//   } trace;
//   hw.bus().SetObserver(&trace);   // ... and SetObserver(nullptr) before `trace` goes
// The observer runs inside the platform call, before its delivery; in the stress mode it may run
// from the timer signal (an interrupt handler's accesses), so there it must only record (no
// allocation, no host call).
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/hw/call_gate.h"

// What a device on the bus answers. `offset` is the port minus the first port of its range.
class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual std::uint8_t Read(std::uint16_t offset) = 0;
  virtual void Write(std::uint16_t offset, std::uint8_t value) = 0;
};

class IoBus;

class IoObserver {
 public:
  virtual ~IoObserver() = default;
  // One 8-bit access, after it: the port, the byte read or written, and which.
  virtual void Accessed(std::uint16_t port, std::uint8_t value, bool write) = 0;
  // The CPU took an interrupt: its vector (before the routine runs).
  virtual void InterruptTaken(std::uint8_t /*vector*/) {}
};

// A claim on a range of ports; the ports are free again when it is destroyed or reset. An empty
// handle (default-made, moved from, or a claim the bus refused) holds nothing.
class IoRange {
 public:
  IoRange() = default;
  ~IoRange() { Reset(); }
  IoRange(IoRange&& other) noexcept;
  IoRange& operator=(IoRange&& other) noexcept;
  IoRange(const IoRange&) = delete;
  IoRange& operator=(const IoRange&) = delete;

  explicit operator bool() const { return bus_ != nullptr; }
  void Reset();

 private:
  friend class IoBus;

  IoRange(IoBus* bus, int id) : bus_(bus), id_(id) {}
  IoBus* bus_ = nullptr;
  int id_ = 0;
};

class IoBus {
 public:
  static constexpr std::uint8_t kFloating = 0xFF;

  explicit IoBus(CallGate& gate);
  IoBus(const IoBus&) = delete;
  IoBus& operator=(const IoBus&) = delete;

  std::uint8_t In(std::uint16_t port) {
    CallGate::Call call(gate_);
    return Read8(port);
  }
  void Out(std::uint16_t port, std::uint8_t value) {
    CallGate::Call call(gate_);
    Write8(port, value);
  }
  std::uint16_t InWord(std::uint16_t port);
  void OutWord(std::uint16_t port, std::uint16_t value);

  // Claims ports first .. first + count - 1 for the device. A range that overlaps one already
  // claimed, or runs past FFFFh, is refused: the handle comes back empty.
  [[nodiscard]] IoRange Claim(std::uint16_t first, std::uint16_t count, IoDevice& device);
  // True when none of the ports is claimed (and the range fits below 10000h).
  bool Free(std::uint16_t first, std::uint16_t count) const;

  // The access observer (see the top of this file); nullptr for none.
  void SetObserver(IoObserver* observer) { observer_ = observer; }
  IoObserver* Observer() const { return observer_; }

 private:
  friend class IoRange;
  struct Claimed {
    int id;
    std::uint16_t first;
    std::uint32_t end;  // one past the last port
    IoDevice* device;
  };
  // What one port leads to: its device (nullptr: nobody) and the first port of its range.
  struct Port {
    IoDevice* device = nullptr;
    std::uint16_t first = 0;
  };
  using Page = std::array<Port, 256>;
  // The page of all ports nobody claims, shared by every bus and never written.
  static Page no_ports_;
  void Release(int id);
  void Map(std::uint16_t first, std::uint32_t end, IoDevice* device);
  const Port& At(std::uint16_t port) const { return (*pages_[port >> 8])[port & 0xFF]; }
  std::uint8_t Read8(std::uint16_t port) {
    const Port& p = At(port);
    const std::uint8_t value =
        p.device ? p.device->Read(static_cast<std::uint16_t>(port - p.first)) : kFloating;
    if (observer_) [[unlikely]]
      observer_->Accessed(port, value, false);
    return value;
  }
  void Write8(std::uint16_t port, std::uint8_t value) {
    const Port& p = At(port);
    if (p.device) p.device->Write(static_cast<std::uint16_t>(port - p.first), value);
    if (observer_) [[unlikely]]
      observer_->Accessed(port, value, true);
  }

  CallGate& gate_;
  IoObserver* observer_ = nullptr;
  std::vector<Claimed> claimed_;
  int next_id_ = 1;
  std::array<Page*, 256> pages_;
  std::vector<std::unique_ptr<Page>> owned_;  // the pages made for claims
};

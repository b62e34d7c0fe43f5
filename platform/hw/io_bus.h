#pragma once
// IoBus: the PC's I/O port space, 64K 8-bit ports. A device claims a range of ports and holds
// the claim as a handle (IoRange) that gives the ports back when it is destroyed. An access to
// a port nobody claims reads FFh (the bus floats high) and a write there is lost. A 16-bit access
// is two 8-bit ones, low byte at the port and high byte at the next, as the ISA bus splits it for
// 8-bit cards.
//
// Every access is one platform call (see call_gate.h): interrupts and line bytes are delivered
// when it ends, never inside it.
#include <cstdint>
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

  explicit IoBus(CallGate& gate) : gate_(gate) {}
  IoBus(const IoBus&) = delete;
  IoBus& operator=(const IoBus&) = delete;

  std::uint8_t In(std::uint16_t port);
  void Out(std::uint16_t port, std::uint8_t value);
  std::uint16_t InWord(std::uint16_t port);
  void OutWord(std::uint16_t port, std::uint16_t value);

  // Claims ports first .. first + count - 1 for the device. A range that overlaps one already
  // claimed, or runs past FFFFh, is refused: the handle comes back empty.
  [[nodiscard]] IoRange Claim(std::uint16_t first, std::uint16_t count, IoDevice& device);
  // True when none of the ports is claimed (and the range fits below 10000h).
  bool Free(std::uint16_t first, std::uint16_t count) const;

 private:
  friend class IoRange;
  struct Claimed {
    int id;
    std::uint16_t first;
    std::uint32_t end;  // one past the last port
    IoDevice* device;
  };
  void Release(int id);
  const Claimed* Find(std::uint16_t port) const;
  std::uint8_t Read8(std::uint16_t port);
  void Write8(std::uint16_t port, std::uint8_t value);

  CallGate& gate_;
  std::vector<Claimed> claimed_;
  int next_id_ = 1;
};

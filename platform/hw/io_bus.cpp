/*
 * Keeps two records of who owns which port in step: the list of claims, which decides whether a
 * new range overlaps, and the page table that each access looks up. Claim adds to both and returns
 * a handle with the claim's id; the handle's Reset passes that id to Release, which clears both.
 * The bus must therefore outlive its non-empty handles.
 */
#include "platform/hw/io_bus.h"

#include <algorithm>

IoRange::IoRange(IoRange&& other) noexcept : bus_(other.bus_), id_(other.id_) {
  other.bus_ = nullptr;
}

IoRange& IoRange::operator=(IoRange&& other) noexcept {
  if (this != &other) {
    Reset();
    bus_ = other.bus_;
    id_ = other.id_;
    other.bus_ = nullptr;
  }
  return *this;
}

void IoRange::Reset() {
  if (bus_) bus_->Release(id_);
  bus_ = nullptr;
}

IoBus::Page IoBus::no_ports_{};

IoBus::IoBus(CallGate& gate) : gate_(gate) {
  pages_.fill(&no_ports_);
}

void IoBus::Map(std::uint16_t first, std::uint32_t end, IoDevice* device) {
  for (std::uint32_t port = first; port < end; ++port) {
    Page*& page = pages_[port >> 8];
    if (page == &no_ports_) {
      if (!device) continue;
      owned_.push_back(std::make_unique<Page>());
      page = owned_.back().get();
    }
    (*page)[port & 0xFF] = {device, device ? first : std::uint16_t{0}};
  }
}

bool IoBus::Free(std::uint16_t first, std::uint16_t count) const {
  // Widened to 32 bits so that FFFFh + 2 gives 10001h and is refused instead of wrapping to 1.
  const std::uint32_t end = std::uint32_t{first} + count;
  if (count == 0 || end > 0x10000) return false;
  return std::none_of(claimed_.begin(), claimed_.end(),
                      [&](const Claimed& c) { return first < c.end && c.first < end; });
}

IoRange IoBus::Claim(std::uint16_t first, std::uint16_t count, IoDevice& device) {
  if (!Free(first, count)) return {};
  const int id = next_id_++;
  claimed_.push_back({id, first, std::uint32_t{first} + count, &device});
  Map(first, std::uint32_t{first} + count, &device);
  return IoRange(this, id);
}

void IoBus::Release(int id) {
  // The table is cleared first, while the list still holds the claim's range.
  for (const Claimed& c : claimed_)
    if (c.id == id) Map(c.first, c.end, nullptr);
  std::erase_if(claimed_, [id](const Claimed& c) { return c.id == id; });
}

std::uint16_t IoBus::InWord(std::uint16_t port) {
  // One Call spans both bytes, so delivery waits for the second.
  CallGate::Call call(gate_);
  const std::uint8_t low = Read8(port);
  const std::uint8_t high = Read8(static_cast<std::uint16_t>(port + 1));
  return static_cast<std::uint16_t>(high << 8 | low);
}

void IoBus::OutWord(std::uint16_t port, std::uint16_t value) {
  CallGate::Call call(gate_);
  Write8(port, static_cast<std::uint8_t>(value));
  Write8(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
}

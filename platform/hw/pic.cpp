#include "platform/hw/pic.h"

#include <bit>

using namespace pic;

namespace {

constexpr int kSpuriousInput = 7;

constexpr std::uint8_t Bit(int n) {
  return static_cast<std::uint8_t>(1u << n);
}

}  // namespace

Pic::Pic(IrqLine* output) : output_(output ? *output : unused_) {
  for (int n = 0; n < 8; ++n) {
    inputs_[n].pic = this;
    inputs_[n].n = n;
  }
  Reset();
}

void Pic::Reset() {
  irr_ = isr_ = imr_ = 0;
  base_ = icw3_ = 0;
  init_ = Init::Done;
  need_icw4_ = single_ = level_triggered_ = false;
  auto_eoi_ = rotate_on_auto_eoi_ = fully_nested_ = false;
  special_mask_ = read_isr_ = poll_ = false;
  lowest_ = 7;
  UpdateOutput();
}

void Pic::AttachSecondary(int input, Pic* secondary) {
  secondaries_.at(input) = secondary;
}

void Pic::InputLevel(int n, bool high) {
  const std::uint8_t bit = Bit(n);
  const std::uint8_t irr = irr_;
  if (high) {
    // A rising edge asks; a level-triggered input asks while it is high.
    if (level_triggered_ || !(levels_ & bit)) irr_ |= bit;
    levels_ |= bit;
  } else {
    // A request whose line fell before the CPU took it is withdrawn.
    levels_ = static_cast<std::uint8_t>(levels_ & ~bit);
    irr_ = static_cast<std::uint8_t>(irr_ & ~bit);
  }
  // Only IRR counts for the output: a line falling after its request was taken changes nothing.
  if (irr_ != irr) UpdateOutput();
}

// The inputs of `bits` ranked: bit k of the result is the input of rank k (0 the highest).
std::uint8_t Pic::Ranked(std::uint8_t bits) const {
  const int first = Priority(0);
  return static_cast<std::uint8_t>((bits >> first | bits << (8 - first)) & 0xFF);
}

int Pic::HighestInService() const {
  if (!special_mask_ && lowest_ == 7) return isr_ ? std::countr_zero(isr_) : -1;  // fixed order
  // In special mask mode a masked level in service holds nothing off.
  const std::uint8_t holding = special_mask_ ? static_cast<std::uint8_t>(isr_ & ~imr_) : isr_;
  if (!holding) return -1;
  return Priority(std::countr_zero(Ranked(holding)));
}

int Pic::Choose() const {
  const std::uint8_t asking = static_cast<std::uint8_t>(irr_ & ~imr_);
  if (!asking) return -1;
  const int served = HighestInService();
  if (!special_mask_ && lowest_ == 7) {
    // The fixed priorities a BIOS leaves (input 0 the highest): the lowest request against the
    // lowest input in service, with no ranking to work out.
    const int request = std::countr_zero(asking);
    if (served < 0 || request < served) return request;
  }
  // Everything ranked below the one in service is outranked by it.
  const int above = served < 0 ? 8 : (served - Priority(0)) & 7;
  // In special mask mode an input in service does not ask again.
  const std::uint8_t candidates =
      special_mask_ ? static_cast<std::uint8_t>(asking & ~isr_) : asking;
  const unsigned ranked = Ranked(candidates) & ((1u << above) - 1);
  if (ranked) return Priority(std::countr_zero(ranked));
  // Fully nested mode lets a secondary's further request through its own cascade input while
  // that input is in service (the secondary ranks its own requests).
  if (served >= 0 && fully_nested_ && (asking & Bit(served)) && secondaries_[served] &&
      (icw3_ & Bit(served)))
    return served;
  return -1;
}

std::uint8_t Pic::Acknowledge() {
  const int n = Chosen();
  if (n < 0) return static_cast<std::uint8_t>(base_ | kSpuriousInput);
  const std::uint8_t bit = Bit(n);
  if (!level_triggered_) irr_ = static_cast<std::uint8_t>(irr_ & ~bit);
  if (auto_eoi_) {
    if (rotate_on_auto_eoi_) lowest_ = n;
  } else {
    isr_ |= bit;
  }
  std::uint8_t vector = static_cast<std::uint8_t>(base_ | n);
  Pic* secondary = !single_ && (icw3_ & bit) ? secondaries_[n] : nullptr;
  if (secondary) vector = secondary->Acknowledge();
  UpdateOutput();
  return vector;
}

void Pic::EndOfInterrupt(int n, bool rotate) {
  if (n < 0) return;  // nothing in service: ignored
  isr_ = static_cast<std::uint8_t>(isr_ & ~Bit(n));
  if (rotate) lowest_ = n;
}

void Pic::Ocw2(std::uint8_t value) {
  const int level = value & 7;
  switch (value & 0xE0) {
    case 0x20:  // non-specific EOI
      EndOfInterrupt(HighestInService(), false);
      break;
    case 0x60:  // specific EOI
      EndOfInterrupt(level, false);
      break;
    case 0xA0:  // rotate on non-specific EOI
      EndOfInterrupt(HighestInService(), true);
      break;
    case 0xE0:  // rotate on specific EOI
      EndOfInterrupt(level, true);
      break;
    case 0xC0:  // set priority: the level becomes the lowest
      lowest_ = level;
      break;
    case 0x80:
      rotate_on_auto_eoi_ = true;
      break;
    case 0x00:
      rotate_on_auto_eoi_ = false;
      break;
    default:  // 40h: no operation
      break;
  }
}

void Pic::Command(std::uint8_t value) {
  if (value & kIcw1) {
    irr_ = isr_ = imr_ = 0;
    need_icw4_ = (value & kIcw1NeedIcw4) != 0;
    single_ = (value & kIcw1Single) != 0;
    level_triggered_ = (value & kIcw1Level) != 0;
    // Without ICW4 its functions are all off.
    auto_eoi_ = fully_nested_ = false;
    rotate_on_auto_eoi_ = special_mask_ = read_isr_ = poll_ = false;
    lowest_ = 7;
    // After initialisation an edge-triggered input must rise again to ask; a level-triggered
    // one asks while it is high.
    if (level_triggered_) irr_ = levels_;
    init_ = Init::Icw2;
    return;
  }
  init_ = Init::Done;  // a command in the middle of the sequence ends it
  if ((value & 0x18) == kOcw3) {
    if (value & kOcw3ReadRegister) read_isr_ = (value & kOcw3ReadIsr) != 0;
    if (value & kOcw3Poll) poll_ = true;
    if (value & kOcw3SpecialMask) special_mask_ = (value & kOcw3SpecialMaskOn) != 0;
    return;
  }
  Ocw2(value);
}

void Pic::Data(std::uint8_t value) {
  switch (init_) {
    case Init::Icw2:
      base_ = static_cast<std::uint8_t>(value & 0xF8);
      init_ = !single_ ? Init::Icw3 : need_icw4_ ? Init::Icw4 : Init::Done;
      return;
    case Init::Icw3:
      icw3_ = value;
      init_ = need_icw4_ ? Init::Icw4 : Init::Done;
      return;
    case Init::Icw4:
      auto_eoi_ = (value & kIcw4AutoEoi) != 0;
      fully_nested_ = (value & kIcw4FullyNested) != 0;
      init_ = Init::Done;
      return;
    case Init::Done:
      imr_ = value;
      return;
  }
}

std::uint8_t Pic::Read(std::uint16_t offset) {
  const std::uint8_t value = ReadRegister(offset);
  if (trace_) [[unlikely]]
    trace_->Accessed(offset, pic::RegisterName(offset, false), value, false);
  return value;
}

std::uint8_t Pic::ReadRegister(std::uint16_t offset) {
  if ((offset & 1) == kData) return imr_;
  if (poll_) {
    // A poll is an acknowledge made by reading: the request goes into service.
    poll_ = false;
    const int n = Chosen();
    if (n < 0) return 0;
    Acknowledge();
    return static_cast<std::uint8_t>(kPollRequest | n);
  }
  return read_isr_ ? isr_ : irr_;
}

void Pic::Write(std::uint16_t offset, std::uint8_t value) {
  if ((offset & 1) == kData)
    Data(value);
  else
    Command(value);
  UpdateOutput();
  if (trace_) [[unlikely]]
    trace_->Accessed(offset, pic::RegisterName(offset, true), value, true);
}

void Pic::UpdateOutput() {
  if (sampler_) {
    if (!stale_) {
      stale_ = true;
      sampler_->SetLevel(true);
    }
    return;
  }
  chosen_ = Choose();
  output_.Set(chosen_ >= 0);
}

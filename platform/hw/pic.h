#pragma once
// Pic: an 8259A programmable interrupt controller. A PC AT has two: the primary at ports
// 20h/21h, whose output goes to the CPU, and the secondary at A0h/A1h, whose output is wired to
// the primary's input 2 (the cascade). Both are instances of this class.
//
// Terms: IRR, the request register (inputs asking); ISR, the in-service register (requests the
// CPU took and whose handler has not sent EOI yet); IMR, the mask register. Input 0 has the
// highest priority unless the priorities were rotated. A request goes to the CPU when it is not
// masked and outranks every request in service; taking it (the CPU's acknowledge) moves it from
// IRR to ISR and yields its vector: the base from ICW2 plus the input, or, for an input with a
// secondary on it, the secondary's vector.
//
// Programming, through the two ports (offset 0 command, offset 1 data):
//   ICW1  command write with bit 4 set: starts initialisation, clears IMR, ISR and IRR. Bit 0
//         asks for ICW4, bit 1 single (no ICW3), bit 3 level-triggered inputs.
//   ICW2  data: vector base (bits 7-3); ICW3 data: the cascade (primary: a bit per input with a
//         secondary; secondary: its number); ICW4 data: bit 1 automatic EOI, bit 4 special fully
//         nested mode.
//   OCW1  data write outside initialisation: IMR. A data read gives IMR.
//   OCW2  command write, bits 4-3 clear: 20h EOI (the highest in service), 60h+n EOI of n,
//         A0h/E0h+n the same with rotation, C0h+n lowest priority to n, 80h/00h rotation in
//         automatic EOI on/off.
//   OCW3  command write with bits 4-3 01: bit 1 with bit 0 chooses what a command read gives
//         (0Ah IRR, 0Bh ISR; the choice stays), bit 2 polls (the next command read acknowledges
//         the highest request and gives 80h+n, or 0), bits 6-5 11/10 special mask mode on/off.
#include <array>
#include <cstdint>

#include "platform/hw/io_bus.h"
#include "platform/hw/irq_line.h"
#include "platform/hw/pic_regs.h"
#include "platform/hw/register_trace.h"

class Pic final : public IoDevice {
 public:
  static constexpr std::uint8_t kCommand = pic::kCommand;
  static constexpr std::uint8_t kData = pic::kData;
  static constexpr std::uint8_t kEoi = pic::kEoi;
  static constexpr std::uint8_t kSpecificEoi = pic::kSpecificEoi;
  static constexpr std::uint8_t kReadIrr = pic::kReadIrr;
  static constexpr std::uint8_t kReadIsr = pic::kReadIsr;

  // `output` is the wire the controller's INT output drives (for the secondary, the primary's
  // input 2); nullptr when only the CPU asks (the primary).
  explicit Pic(IrqLine* output = nullptr);

  std::uint8_t Read(std::uint16_t offset) override;
  void Write(std::uint16_t offset, std::uint8_t value) override;
  // Power-on: uninitialised, everything clear.
  void Reset();
  // Every access through Read and Write is reported to `trace` (nullptr: none).
  void TraceTo(RegisterTrace* trace) { trace_ = trace; }

  // The controller's input pins; an IrqLine is connected to one.
  IrqInput& Input(int n) { return inputs_.at(n); }
  // The controller on one input, for the cascade (the primary has the secondary on input 2).
  void AttachSecondary(int input, Pic* secondary);
  // For the primary: INT goes to the CPU's INTR, a level the CPU looks at only when it could
  // take an interrupt. Then the output is not worked out at every change: `intr` hears
  // SetLevel(true) ("it may be high") at the first change after Sample() last answered, and the
  // machine samples it when it could take an interrupt. A controller whose output is a wire (the
  // secondary's cascade, on an edge-triggered input) keeps it up to date at every change.
  void SampledBy(IrqInput* intr) { sampler_ = intr; }

  // INT: a request would reach the CPU now. The controller keeps the answer (and which input
  // it is) as state, worked out again only after an input, IMR, ISR or the priorities change.
  // Requesting only looks; Sample keeps what it worked out, and runs only inside a platform call
  // (an interrupt handler changing the controller meanwhile would be lost otherwise).
  bool Requesting() const { return (stale_ ? Choose() : chosen_) >= 0; }
  bool Sample() { return Chosen() >= 0; }
  // INTA: the CPU takes the request and gets its vector. With no request (it was withdrawn
  // after INT went to the CPU), the spurious vector of input 7, with nothing put in service;
  // so a secondary whose request went away gives its IRQ 15 while the primary has its cascade
  // input in service.
  std::uint8_t Acknowledge();
  // ISR as it stands, for the machine's default handler, which looks before it sends an EOI.
  std::uint8_t InService() const { return isr_; }
  // The vector base from ICW2.
  std::uint8_t VectorBase() const { return base_; }

 private:
  struct Pin final : IrqInput {
    Pic* pic = nullptr;
    int n = 0;
    void SetLevel(bool high) override { pic->InputLevel(n, high); }
  };
  enum class Init { Done, Icw2, Icw3, Icw4 };

  std::uint8_t ReadRegister(std::uint16_t offset);
  void InputLevel(int n, bool high);
  void Command(std::uint8_t value);
  void Data(std::uint8_t value);
  void Ocw2(std::uint8_t value);
  // The input to take next, or -1, worked out from the registers.
  int Choose() const;
  // Inputs in priority order, highest first.
  int Priority(int rank) const { return (lowest_ + 1 + rank) & 7; }
  std::uint8_t Ranked(std::uint8_t bits) const;
  int HighestInService() const;
  void EndOfInterrupt(int n, bool rotate);
  void UpdateOutput();

  IrqLine unused_;  // the primary's output goes nowhere
  IrqPin output_;
  std::array<Pin, 8> inputs_{};
  std::array<Pic*, 8> secondaries_{};
  std::uint8_t irr_ = 0, isr_ = 0, imr_ = 0;
  std::uint8_t levels_ = 0;  // input pins high now
  std::uint8_t base_ = 0, icw3_ = 0;
  Init init_ = Init::Done;
  bool need_icw4_ = false, single_ = false, level_triggered_ = false;
  bool auto_eoi_ = false, rotate_on_auto_eoi_ = false, fully_nested_ = false;
  bool special_mask_ = false, read_isr_ = false, poll_ = false;
  int lowest_ = 7;  // the input with the lowest priority
  // Choose() as of the last change; with a sampler, as of the last look when stale_ is clear.
  int Chosen() {
    if (stale_) {
      chosen_ = Choose();
      stale_ = false;
    }
    return chosen_;
  }
  int chosen_ = -1;
  bool stale_ = false;
  IrqInput* sampler_ = nullptr;
  RegisterTrace* trace_ = nullptr;
};

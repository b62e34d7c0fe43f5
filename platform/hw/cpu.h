#pragma once
// Cpu: the parts of the PC's processor that its interrupts go through: the interrupt flag and
// the interrupt vector table.
//
// The flag: DisableInterrupts is "pushf; cli" (it returns the state before), RestoreInterrupts
// is "popf" (it puts a state back and, being a platform call, delivers at its end what became
// pending while interrupts were off).
//
// The table: 256 entries, each an InterruptVector: a routine of the program with its object, or
// the machine's default handler (an empty entry), which for a hardware interrupt sends the
// controllers their EOI itself, as a BIOS's default handler does. DOS's set-vector
// (INT 21h AH=25h) and get-vector (AH=35h) services write and read it: SetVector and GetVector.
//
// INTR, the processor's interrupt input, which the primary controller's output drives: an
// interrupt can be taken only while INTR may be high and the flag is set, so the gate's pending
// word carries kInterruptBit exactly then, and a call's end with the flag clear does not look at
// the controllers at all. The controller says "may be high" at a change (see Pic::SampledBy);
// the machine, having asked it and found no request, says IntrLow().
#include <array>
#include <atomic>
#include <cstdint>

#include "platform/hw/call_gate.h"
#include "platform/hw/irq_line.h"

struct InterruptVector {
  void (*routine)(void* object) = nullptr;  // nullptr: the machine's default handler
  void* object = nullptr;

  bool IsDefault() const { return routine == nullptr; }
  friend bool operator==(const InterruptVector&, const InterruptVector&) = default;

  // A member function of an object as the entry:
  //   cpu.SetVector(0x0C, InterruptVector::Of<&Driver::Entry1>(driver));
  template <auto Method, class T>
  static InterruptVector Of(T& object) {
    return {[](void* p) { (static_cast<T*>(p)->*Method)(); }, &object};
  }
};

class Cpu {
 public:
  // The pending word's bit for "an interrupt can be taken now".
  static constexpr std::uint32_t kInterruptBit = 1u << 8;

  explicit Cpu(CallGate& gate) : gate_(&gate) { intr_.cpu = this; }
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  bool InterruptsEnabled() const { return if_.load(std::memory_order_relaxed); }
  // CLI, returning the flag as it was. The flag is read by the stress mode's timer signal on
  // this same thread, and a handler that changes it puts it back before it returns, so a plain
  // load and store do (no locked exchange); the fence keeps the compiler from moving the
  // program's accesses across it.
  //
  // The pending word is changed only after the flag is clear, when no handler can run from the
  // stress mode's signal to change it too.
  [[nodiscard]] bool DisableInterrupts() {
    const bool was = if_.load(std::memory_order_relaxed);
    if_.store(false, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (was) gate_->Drop(kInterruptBit);
    return was;
  }
  // Puts the flag back; pending interrupts are taken at once when it is set.
  void RestoreInterrupts(bool enabled);
  void EnableInterrupts() { RestoreInterrupts(true); }

  // The INTR input, for the primary controller.
  IrqInput& Intr() { return intr_; }
  // The controller was asked and has no request: INTR is low until it says otherwise.
  void IntrLow() { intr_.SetLevel(false); }

  // DOS INT 21h AH=35h and AH=25h.
  InterruptVector GetVector(std::uint8_t number) const;
  void SetVector(std::uint8_t number, InterruptVector vector);

 private:
  friend class PcHardware;
  // The flag as the interrupt entry and IRET change it (no delivery of their own).
  void SetFlag(bool enabled) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if_.store(enabled, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    SyncPending();
  }
  // kInterruptBit as INTR and the flag stand; only inside a platform call or with the flag clear.
  void SyncPending() {
    if (intr_.high && if_.load(std::memory_order_relaxed))
      gate_->Want(kInterruptBit);
    else
      gate_->Drop(kInterruptBit);
  }
  struct IntrPin final : IrqInput {
    Cpu* cpu = nullptr;
    bool high = false;
    void SetLevel(bool level) override {
      high = level;
      cpu->SyncPending();
    }
  };

  CallGate* gate_;
  IntrPin intr_;
  std::atomic<bool> if_{true};
  std::array<InterruptVector, 256> vectors_{};
};

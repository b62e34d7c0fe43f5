#pragma once
// PcHardware: the emulated hardware of a PC AT that the UART build's driver programs: the I/O
// bus, the CPU's interrupt flag and vector table, the two 8259 interrupt controllers (primary at
// 20h/21h, secondary at A0h/A1h on the primary's input 2), and the serial ports' UARTs on the
// bus at their base addresses and on their IRQ lines.
//
// Delivery: the program's steps are separated by platform calls (every port access, every
// restore of the interrupt flag, and the machine's own delivery points: clock reads, keyboard
// polls, idle waits, which call Deliver()). At the end of each outermost one, the UARTs exchange
// bytes and modem signals with their lines, and the CPU takes pending interrupts while its
// interrupt flag is set: the primary controller yields a vector, the flag is cleared, the
// vector's routine runs (the default handler sends EOI itself), and the flag is set again, as
// IRET leaves it.
//
// What a call's end costs: nothing unless the gate's pending word (call_gate.h) has a bit set.
// Bits 0-7 are the UARTs of ports 0-7 that asked for their pump (a register access left them
// something to do, see Uart::AskPumpAt, or a delivery point asks every UART to look at its
// line); bit 8 (Cpu::kInterruptBit) is set while the primary controller's INT output may be
// high and the interrupt flag is set, when an interrupt may be taken. Only the UARTs that asked
// are pumped, and one keeps its bit while it is still due.
//
// The preemptive stress mode (Preempt) is for tests of code that shares state with an interrupt
// handler: the CPU then takes interrupts only from a timer signal, at whatever point the program
// has reached, as long as the interrupt flag is set and the program is not inside a platform
// call. A signal that comes inside one, or while the flag is clear, is remembered and its
// interrupts are taken when the call ends or the flag is restored. The line side still moves
// only at the platform calls' ends, never in the signal handler, so a handler running from the
// signal touches only the registers, which allocate nothing and call nothing on the host.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/result.h"
#include "platform/hw/call_gate.h"
#include "platform/hw/cpu.h"
#include "platform/hw/hw_time.h"
#include "platform/hw/io_bus.h"
#include "platform/hw/irq_line.h"
#include "platform/hw/pic.h"
#include "platform/hw/uart.h"
#include "platform/line/line.h"

// Where a serial port's UART sits: its base address, its IRQ line, its chip.
struct UartPlacement {
  std::uint16_t base = 0x3F8;
  int irq = 4;  // 0..15; 2 is the AT bus's IRQ 2 pin, which reaches the secondary's input 1 (IRQ 9)
  UartType type = UartType::k16550A;
};

class PcHardware final : private CallGate::Owner {
 public:
  static constexpr int kPorts = 8;
  static constexpr std::uint16_t kPrimaryPic = 0x20;
  static constexpr std::uint16_t kSecondaryPic = 0xA0;
  static constexpr int kCascadeInput = 2;
  static constexpr std::uint8_t kPrimaryBase = 0x08;    // IRQ 0-7: vectors 08h-0Fh
  static constexpr std::uint8_t kSecondaryBase = 0x70;  // IRQ 8-15: vectors 70h-77h
  // The mask a BIOS leaves: only the timer, the keyboard and the cascade open.
  static constexpr std::uint8_t kPrimaryMask = 0xF8;
  static constexpr std::uint8_t kSecondaryMask = 0xFF;

  // The PC's placement of serial port n (0-based): COM1 3F8h IRQ 4, COM2 2F8h IRQ 3, COM3 3E8h
  // IRQ 4, COM4 2E8h IRQ 3, and for COM5-8 4220h, 4228h, 5220h, 5228h on IRQ 3; a 16550A.
  static UartPlacement DefaultPlacement(int port);

  // What a newly attached UART looks like: as a BBS leaves the port for a door (the line's
  // speed and format, DTR and RTS raised; with its FIFO on at trigger 14 too, as many BBSes
  // leave a 16550A: the door's start resets nothing, so IIR reads the FIFO bits until FCR is
  // written), or as the chip powers on (everything 0, divisor 0, FCR clear).
  enum class UartStart { AsLeftByBbs, AsLeftByBbsFifoOn, PowerOn };

  // The controllers come up programmed as a PC's BIOS leaves them (bases 08h and 70h, the
  // masks above), the interrupt flag set, every vector the default handler.
  explicit PcHardware(HwTime& time);
  ~PcHardware() override;
  PcHardware(const PcHardware&) = delete;
  PcHardware& operator=(const PcHardware&) = delete;

  IoBus& bus() { return bus_; }
  Cpu& cpu() { return cpu_; }
  // The IRQ line n (0..15) of the bus, as a device drives it (IRQ 2 is IRQ 9's).
  IrqLine& Irq(int n);

  // Puts a UART for serial port `port` (0..7) on the bus and the IRQ line, with `line` on its
  // connector (which must outlive the UART). Fails, with nothing attached, when the port has
  // one already or its eight ports are taken.
  Status AttachUart(int port, UartPlacement where, Line* line,
                    UartStart start = UartStart::AsLeftByBbs);
  void DetachUart(int port);
  // Port n's UART reaches its line through `line` from now on (see Uart::Reline); nothing
  // when the port has no UART.
  void RelineUart(int port, Line* line);
  // Where serial port n's UART, attached now or later, reports its register accesses (nullptr:
  // nowhere); and the two interrupt controllers theirs.
  void TraceUart(int port, RegisterTrace* trace);
  void TracePics(RegisterTrace* primary, RegisterTrace* secondary);
  // Whether port n's UART drives its IRQ line now (false when the port has no UART). Where
  // several UARTs share a line, this tells which of them holds it high.
  bool UartRequesting(int port) const;
  // Where port n's UART sits; nothing when the port has none.
  std::optional<UartPlacement> PlacementOf(int port) const;
  // Receive pacing for every UART, attached now or later (see uart.h): on where the machine
  // runs on the host's clock.
  void PaceReceive(bool on);
  // Whether port n's UART takes its line's next byte now (false when the port has no UART).
  bool UartTakesInput(int port);
  // Milliseconds (at least 1) until the next paced byte of any UART is due; -1 when none waits.
  int ReceiveWakeMillis() const;
  bool CanPlace(const UartPlacement& where) const { return bus_.Free(where.base, 8); }

  // A delivery point of the machine (a clock read, a keyboard poll, an idle wait): lines and
  // UARTs exchange what waits, and pending interrupts are taken. Inside a platform call it does
  // nothing; that call's end delivers.
  void Deliver();
  // INT n: the program calls through vector n as the CPU's instruction does (the flag cleared
  // for the routine and put back after it, as IRET does). A vector left to the machine runs its
  // default handler, which for an IRQ's vector sends EOI only to a controller that has that
  // input in service: for IRQ 7 or 15 with nothing in service (a spurious request, or this
  // call) it sends none there.
  void SoftwareInterrupt(std::uint8_t vector);
  // A UART waits for time to pass, or an interrupt waits to be taken: a wait of the program
  // should look again soon rather than sleep.
  bool NeedsTime() const;
  // Moves whenever a byte or a modem signal moved or an interrupt was taken: the idle waiter
  // counts that as the program being busy.
  std::uint64_t Activity() const { return activity_.load(std::memory_order_relaxed); }

  // The preemptive stress mode, from Preempt until the handle is destroyed. The timer fires
  // every `period`. One PcHardware at a time can be in it.
  class Preemption {
   public:
    Preemption() = default;
    ~Preemption();
    Preemption(Preemption&& other) noexcept;
    Preemption& operator=(Preemption&& other) noexcept;
    explicit operator bool() const { return hw_ != nullptr; }

   private:
    friend class PcHardware;
    void Stop();
    PcHardware* hw_ = nullptr;
    void* timer_ = nullptr;
  };
  // An empty handle when the timer cannot be made or another PcHardware is in the mode.
  [[nodiscard]] Preemption Preempt(std::chrono::microseconds period);
  // Interrupts the CPU took from the timer signal, and signals that came inside a platform
  // call or with the flag clear and were put off to its end.
  long PreemptiveInterrupts() const { return preemptive_.load(std::memory_order_relaxed); }
  long DeferredSignals() const { return deferred_signals_.load(std::memory_order_relaxed); }

 private:
  friend class Preemption;
  struct Slot {
    std::unique_ptr<Uart> uart;
    IoRange range;
    UartPlacement where;
    RegisterTrace* trace = nullptr;
  };
  static constexpr std::uint32_t kUartBits = (1u << kPorts) - 1;
  static_assert(Cpu::kInterruptBit > kUartBits && Cpu::kInterruptBit < CallGate::kEveryCall);

  void AtCallEnd() override;
  void PumpUarts();
  void TakeInterrupts();
  void RunVector(std::uint8_t vector);
  void DefaultHandler(std::uint8_t vector);
  // A count only this thread changes, bumped without a locked read-modify-write.
  template <class T>
  static void Bump(std::atomic<T>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  static void OnTimer(int signo);
  void TimerFired();
  void StopPreempting();

  HwTime& time_;
  CallGate gate_;
  Cpu cpu_;
  IoBus bus_;
  std::array<IrqLine, 16> irq_{};
  IrqLine cascade_;  // the secondary's output to the primary's input 2
  Pic primary_;
  Pic secondary_{&cascade_};
  IoRange primary_range_, secondary_range_;
  std::array<Slot, kPorts> uarts_{};
  bool pace_receive_ = false;

  std::atomic<std::uint64_t> activity_{0};
  std::atomic<bool> preempting_{false};
  std::atomic<bool> in_signal_{false};
  std::atomic<bool> deferred_{false};
  std::atomic<long> preemptive_{0}, deferred_signals_{0};
};

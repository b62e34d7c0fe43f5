#include "platform/hw/pc_hardware.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>

namespace {

constexpr UartPlacement kDefaults[PcHardware::kPorts] = {
    {0x3F8, 4, UartType::k16550A},  {0x2F8, 3, UartType::k16550A},  {0x3E8, 4, UartType::k16550A},
    {0x2E8, 3, UartType::k16550A},  {0x4220, 3, UartType::k16550A}, {0x4228, 3, UartType::k16550A},
    {0x5220, 3, UartType::k16550A}, {0x5228, 3, UartType::k16550A},
};

// ICW1 with ICW4 to come, cascade mode, edge-triggered; ICW4 8086 mode, normal EOI.
constexpr std::uint8_t kIcw1 = 0x11;
constexpr std::uint8_t kIcw4 = 0x01;
constexpr std::uint8_t kIcw3Primary = 1 << PcHardware::kCascadeInput;
constexpr std::uint8_t kIcw3Secondary = PcHardware::kCascadeInput;

// The AT bus has no IRQ 2 of its own: the pin that carried it on the PC and XT reaches the
// secondary controller's input 1.
constexpr int kRedirectedIrq2 = 9;

// The one PcHardware in the stress mode: a signal handler can reach nothing else.
std::atomic<PcHardware*> g_preempted{nullptr};
int PreemptSignal() {
  return SIGRTMIN + 2;
}

}  // namespace

UartPlacement PcHardware::DefaultPlacement(int port) {
  return kDefaults[port];
}

PcHardware::PcHardware(HwTime& time)
    : time_(time), gate_(*this, CallGate::Delivery::WhenPending), cpu_(gate_), bus_(gate_) {
  primary_.SampledBy(&cpu_.Intr());
  for (int n = 0; n < 8; ++n) {
    if (n != kCascadeInput) irq_[n].Connect(&primary_.Input(n));
    irq_[8 + n].Connect(&secondary_.Input(n));
  }
  cascade_.Connect(&primary_.Input(kCascadeInput));
  primary_.AttachSecondary(kCascadeInput, &secondary_);
  primary_range_ = bus_.Claim(kPrimaryPic, 2, primary_);
  secondary_range_ = bus_.Claim(kSecondaryPic, 2, secondary_);
  // As the BIOS leaves them, programmed through their ports as the BIOS does it.
  const bool wasEnabled = cpu_.DisableInterrupts();
  for (auto [port, base, icw3, mask] :
       {std::array<int, 4>{kPrimaryPic, kPrimaryBase, kIcw3Primary, kPrimaryMask},
        std::array<int, 4>{kSecondaryPic, kSecondaryBase, kIcw3Secondary, kSecondaryMask}}) {
    const auto command = static_cast<std::uint16_t>(port);
    const auto data = static_cast<std::uint16_t>(port + 1);
    bus_.Out(command, kIcw1);
    bus_.Out(data, static_cast<std::uint8_t>(base));
    bus_.Out(data, static_cast<std::uint8_t>(icw3));
    bus_.Out(data, kIcw4);
    bus_.Out(data, static_cast<std::uint8_t>(mask));
  }
  cpu_.SetFlag(wasEnabled);
}

PcHardware::~PcHardware() {
  for (int port = 0; port < kPorts; ++port) DetachUart(port);
}

IrqLine& PcHardware::Irq(int n) {
  if (n == kCascadeInput) n = kRedirectedIrq2;
  return irq_.at(n);
}

Status PcHardware::AttachUart(int port, UartPlacement where, Line* line, UartStart start) {
  if (port < 0 || port >= kPorts || uarts_[port].uart || where.irq < 0 || where.irq > 15 ||
      !CanPlace(where))
    return Error{"the UART's ports are taken by another port's UART or an interrupt controller"};
  // A platform call: no interrupt handler runs while the bus and the pending word change.
  CallGate::Call call(gate_);
  Slot& slot = uarts_[port];
  slot.where = where;
  slot.uart = std::make_unique<Uart>(where.type, Irq(where.irq), time_, line);
  slot.uart->PaceReceive(pace_receive_);
  if (start != UartStart::PowerOn) slot.uart->TakeLineAsLeft();
  if (start == UartStart::AsLeftByBbsFifoOn) slot.uart->Write(uart::kFcr, 0xC1);
  // The trace starts with the program's accesses, not with the state the BBS left.
  slot.uart->TraceTo(slot.trace);
  slot.uart->AskPumpAt(&gate_.PendingWord(), 1u << port);
  slot.range = bus_.Claim(where.base, 8, *slot.uart);
  gate_.Want(1u << port);
  return Ok();
}

std::optional<UartPlacement> PcHardware::PlacementOf(int port) const {
  if (port < 0 || port >= kPorts || !uarts_[port].uart) return std::nullopt;
  return uarts_[port].where;
}

bool PcHardware::UartRequesting(int port) const {
  if (port < 0 || port >= kPorts || !uarts_[port].uart) return false;
  return uarts_[port].uart->Requesting();
}

void PcHardware::PaceReceive(bool on) {
  pace_receive_ = on;
  for (auto& slot : uarts_)
    if (slot.uart) slot.uart->PaceReceive(on);
}

bool PcHardware::UartTakesInput(int port) {
  if (port < 0 || port >= kPorts || !uarts_[port].uart) return false;
  // Only looks at the chip: no platform call, so nothing is delivered from inside a wait.
  return uarts_[port].uart->TakesInput();
}

int PcHardware::ReceiveWakeMillis() const {
  std::int64_t earliest = -1;
  for (const auto& slot : uarts_) {
    if (!slot.uart) continue;
    const std::int64_t due = slot.uart->NextReceiveDue();
    if (due >= 0 && (earliest < 0 || due < earliest)) earliest = due;
  }
  if (earliest < 0) return -1;
  const std::int64_t wait = earliest - time_.Nanos();
  // A poll waits in whole milliseconds: the byte is let in at the first wake after its time.
  return static_cast<int>(std::clamp<std::int64_t>((wait + 999'999) / 1'000'000, 1, 1000));
}

void PcHardware::TraceUart(int port, RegisterTrace* trace) {
  if (port < 0 || port >= kPorts) return;
  CallGate::Call call(gate_);
  uarts_[port].trace = trace;
  if (uarts_[port].uart) uarts_[port].uart->TraceTo(trace);
}

void PcHardware::TracePics(RegisterTrace* primary, RegisterTrace* secondary) {
  CallGate::Call call(gate_);
  primary_.TraceTo(primary);
  secondary_.TraceTo(secondary);
}

void PcHardware::DetachUart(int port) {
  if (port < 0 || port >= kPorts) return;
  CallGate::Call call(gate_);
  gate_.Drop(1u << port);
  uarts_[port].range.Reset();
  uarts_[port].uart.reset();
}

void PcHardware::RelineUart(int port, Line* line) {
  if (port < 0 || port >= kPorts || !uarts_[port].uart) return;
  CallGate::Call call(gate_);
  uarts_[port].uart->Reline(line);
}

void PcHardware::Deliver() {
  CallGate::Call call(gate_);
  // A delivery point: every UART looks at its line.
  std::uint32_t attached = 0;
  for (int port = 0; port < kPorts; ++port)
    if (uarts_[port].uart) attached |= 1u << port;
  gate_.Want(attached);
}

void PcHardware::SoftwareInterrupt(std::uint8_t vector) {
  CallGate::Call call(gate_);
  const bool was = cpu_.InterruptsEnabled();
  cpu_.SetFlag(false);
  RunVector(vector);
  cpu_.SetFlag(was);
}

bool PcHardware::NeedsTime() const {
  if (primary_.Requesting()) return true;
  for (const auto& slot : uarts_)
    if (slot.uart && slot.uart->NeedsTime()) return true;
  return false;
}

void PcHardware::AtCallEnd() {
  const bool inSignal = in_signal_.load(std::memory_order_relaxed);
  if (!inSignal && (gate_.Pending() & kUartBits)) PumpUarts();
  if (preempting_.load(std::memory_order_relaxed) && !inSignal) {
    // In the stress mode only the timer's signals take interrupts; one put off comes here.
    if (!deferred_.load(std::memory_order_relaxed) || !cpu_.InterruptsEnabled()) return;
    deferred_.store(false, std::memory_order_relaxed);
  }
  TakeInterrupts();
}

void PcHardware::PumpUarts() {
  for (std::uint32_t asked = gate_.Pending() & kUartBits; asked != 0; asked &= asked - 1) {
    const int port = std::countr_zero(asked);
    if (!uarts_[port].uart) {  // asked for, then detached
      gate_.Drop(1u << port);
      continue;
    }
    Uart& uart = *uarts_[port].uart;
    // A running FIFO time-out counts as busy too: it fires within a few character times,
    // far sooner than the next tick, so a wait should not sleep past it.
    if (uart.Pump() || uart.TimeoutRunning()) Bump(activity_);
    if (!uart.Due()) gate_.Drop(1u << port);
  }
}

void PcHardware::TakeInterrupts() {
  while (cpu_.InterruptsEnabled() && primary_.Sample()) {
    const std::uint8_t vector = primary_.Acknowledge();
    cpu_.SetFlag(false);
    Bump(activity_);
    if (in_signal_.load(std::memory_order_relaxed)) Bump(preemptive_);
    RunVector(vector);
    cpu_.SetFlag(true);  // IRET puts back the flags the interrupt found
  }
  if (cpu_.InterruptsEnabled()) cpu_.IntrLow();  // asked, and nothing is wanted
}

void PcHardware::RunVector(std::uint8_t vector) {
  if (IoObserver* observer = bus_.Observer()) [[unlikely]]
    observer->InterruptTaken(vector);
  const InterruptVector entry = cpu_.vectors_[vector];
  CallGate::ProgramCode program(gate_);
  if (entry.IsDefault())
    DefaultHandler(vector);
  else
    entry.routine(entry.object);
}

void PcHardware::DefaultHandler(std::uint8_t vector) {
  // A BIOS's handler for an interrupt nobody took over: EOI to the controllers it came
  // through, the secondary first, each only when it has the input in service. A request
  // withdrawn before the acknowledge comes as IRQ 7 (15 on the secondary) with nothing in
  // service there, and an EOI then would end whatever else is in service.
  const auto inService = [](const Pic& pic, int input) {
    return (pic.InService() >> input & 1) != 0;
  };
  if (vector >= kSecondaryBase && vector < kSecondaryBase + 8) {
    if (inService(secondary_, vector - kSecondaryBase)) bus_.Out(kSecondaryPic, Pic::kEoi);
    if (inService(primary_, kCascadeInput)) bus_.Out(kPrimaryPic, Pic::kEoi);
  } else if (vector >= kPrimaryBase && vector < kPrimaryBase + 8) {
    if (inService(primary_, vector - kPrimaryBase)) bus_.Out(kPrimaryPic, Pic::kEoi);
  }
}

void PcHardware::OnTimer(int) {
  const int saved = errno;
  if (PcHardware* hw = g_preempted.load()) hw->TimerFired();
  errno = saved;
}

void PcHardware::TimerFired() {
  if (gate_.InsideCall() || !cpu_.InterruptsEnabled() ||
      in_signal_.load(std::memory_order_relaxed)) {
    deferred_.store(true, std::memory_order_relaxed);
    Bump(deferred_signals_);
    return;
  }
  in_signal_.store(true, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  { CallGate::Call call(gate_); }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  in_signal_.store(false, std::memory_order_relaxed);
}

PcHardware::Preemption PcHardware::Preempt(std::chrono::microseconds period) {
  Preemption handle;
  PcHardware* none = nullptr;
  if (period.count() <= 0 || !g_preempted.compare_exchange_strong(none, this)) return handle;
  // The handler stays installed for good: a signal still on its way when the mode ends must
  // find it, not the default action, which would end the process.
  static const bool installed = [] {
    struct sigaction sa {};
    sa.sa_handler = &PcHardware::OnTimer;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return sigaction(PreemptSignal(), &sa, nullptr) == 0;
  }();
  timer_t timer{};
  sigevent ev{};
  ev.sigev_notify = SIGEV_THREAD_ID;
  ev.sigev_signo = PreemptSignal();
  ev._sigev_un._tid = gettid();  // the program's own thread is the one interrupted
  if (!installed || timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0) {
    g_preempted.store(nullptr);
    return handle;
  }
  itimerspec every{};
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(period).count();
  every.it_interval.tv_sec = nanos / 1'000'000'000;
  every.it_interval.tv_nsec = nanos % 1'000'000'000;
  every.it_value = every.it_interval;
  {
    // Every call's end looks for a signal put off, whatever else is pending.
    CallGate::Call call(gate_);
    gate_.Want(CallGate::kEveryCall);
    preempting_.store(true);
  }
  if (timer_settime(timer, 0, &every, nullptr) != 0) {
    timer_delete(timer);
    StopPreempting();
    g_preempted.store(nullptr);
    return handle;
  }
  handle.hw_ = this;
  handle.timer_ = timer;
  return handle;
}

void PcHardware::StopPreempting() {
  CallGate::Call call(gate_);
  preempting_.store(false);
  gate_.Drop(CallGate::kEveryCall);
}

PcHardware::Preemption::~Preemption() {
  Stop();
}

PcHardware::Preemption::Preemption(Preemption&& other) noexcept
    : hw_(other.hw_), timer_(other.timer_) {
  other.hw_ = nullptr;
}

PcHardware::Preemption& PcHardware::Preemption::operator=(Preemption&& other) noexcept {
  if (this != &other) {
    Stop();
    hw_ = other.hw_;
    timer_ = other.timer_;
    other.hw_ = nullptr;
  }
  return *this;
}

void PcHardware::Preemption::Stop() {
  if (!hw_) return;
  timer_delete(static_cast<timer_t>(timer_));
  g_preempted.store(nullptr);
  hw_->StopPreempting();
  // What a last signal put off is taken now, as the synchronous mode would have.
  hw_->deferred_.store(false);
  hw_->Deliver();
  hw_ = nullptr;
}

#include "platform/hw/pc_hardware.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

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

PcHardware::PcHardware(HwTime& time) : time_(time), gate_(*this), cpu_(gate_), bus_(gate_) {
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

bool PcHardware::AttachUart(int port, UartPlacement where, Line* line, UartStart start) {
  if (port < 0 || port >= kPorts || uarts_[port].uart || where.irq < 0 || where.irq > 15 ||
      !CanPlace(where))
    return false;
  Slot& slot = uarts_[port];
  slot.uart = std::make_unique<Uart>(where.type, Irq(where.irq), time_, line);
  if (start == UartStart::AsLeftByBbs) slot.uart->TakeLineAsLeft();
  slot.range = bus_.Claim(where.base, 8, *slot.uart);
  return true;
}

void PcHardware::DetachUart(int port) {
  if (port < 0 || port >= kPorts) return;
  uarts_[port].range.Reset();
  uarts_[port].uart.reset();
}

void PcHardware::Deliver() {
  CallGate::Call call(gate_);
}

bool PcHardware::NeedsTime() const {
  if (primary_.Requesting()) return true;
  for (const auto& slot : uarts_)
    if (slot.uart && slot.uart->NeedsTime()) return true;
  return false;
}

void PcHardware::AtCallEnd() {
  const bool inSignal = in_signal_.load();
  if (!inSignal) {
    for (auto& slot : uarts_) {
      if (!slot.uart) continue;
      // A running FIFO time-out counts as busy too: it fires within a few character times,
      // far sooner than the next tick, so a wait should not sleep past it.
      if (slot.uart->Pump() || slot.uart->TimeoutRunning()) activity_.fetch_add(1);
    }
  }
  if (preempting_.load() && !inSignal) {
    // In the stress mode only the timer's signals take interrupts; one put off comes here.
    if (!deferred_.load() || !cpu_.InterruptsEnabled()) return;
    deferred_.store(false);
  }
  TakeInterrupts();
}

void PcHardware::TakeInterrupts() {
  while (cpu_.InterruptsEnabled() && primary_.Requesting()) {
    const std::uint8_t vector = primary_.Acknowledge();
    const InterruptVector entry = cpu_.vectors_[vector];
    cpu_.SetFlag(false);
    activity_.fetch_add(1);
    if (in_signal_.load()) preemptive_.fetch_add(1);
    {
      CallGate::ProgramCode program(gate_);
      if (entry.IsDefault())
        DefaultHandler(vector);
      else
        entry.routine(entry.object);
    }
    cpu_.SetFlag(true);  // IRET puts back the flags the interrupt found
  }
}

void PcHardware::DefaultHandler(std::uint8_t vector) {
  // A BIOS's handler for an interrupt nobody took over: EOI to the controllers it came
  // through, the secondary first.
  if (vector >= kSecondaryBase && vector < kSecondaryBase + 8) {
    bus_.Out(kSecondaryPic, Pic::kEoi);
    bus_.Out(kPrimaryPic, Pic::kEoi);
  } else if (vector >= kPrimaryBase && vector < kPrimaryBase + 8) {
    bus_.Out(kPrimaryPic, Pic::kEoi);
  }
}

void PcHardware::OnTimer(int) {
  const int saved = errno;
  if (PcHardware* hw = g_preempted.load()) hw->TimerFired();
  errno = saved;
}

void PcHardware::TimerFired() {
  if (gate_.InsideCall() || !cpu_.InterruptsEnabled() || in_signal_.load()) {
    deferred_.store(true);
    deferred_signals_.fetch_add(1);
    return;
  }
  in_signal_.store(true);
  { CallGate::Call call(gate_); }
  in_signal_.store(false);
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
  preempting_.store(true);
  if (timer_settime(timer, 0, &every, nullptr) != 0) {
    timer_delete(timer);
    preempting_.store(false);
    g_preempted.store(nullptr);
    return handle;
  }
  handle.hw_ = this;
  handle.timer_ = timer;
  return handle;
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
  hw_->preempting_.store(false);
  // What a last signal put off is taken now, as the synchronous mode would have.
  hw_->deferred_.store(false);
  hw_->Deliver();
  hw_ = nullptr;
}

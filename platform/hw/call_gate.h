#pragma once
// CallGate: marks the program's calls into the platform (a port access, an interrupt-flag
// restore, a delivery point) so that interrupts land only between them. On a PC a port access is
// one instruction and nothing splits it; here a call may take many host instructions, so an
// interrupt that arrives during one waits for its end. The outermost call's end runs the
// owner's delivery (pending line bytes reach the devices, pending interrupts are taken).
//
// The pending word says whether that delivery has anything to do: its bits are the owner's own
// (which device waits to be pumped, whether an interrupt is wanted), and a call's end looks at
// the owner only when one is set, so that the common access costs one load more than nothing.
// A gate made with `Delivery::EveryCall` holds a bit of its own that is never cleared: its
// owner runs at every outermost call's end.
//
// The word is changed only inside a platform call (where no interrupt handler runs, see
// PcHardware's stress mode) or by a handler that runs outside every call, on the program's one
// thread; so a plain load and store (no locked read-modify-write) is enough.
//
// The depth is an atomic so that a timer signal (the preemptive stress mode) can read it
// without tearing; the program and its signal handler share one thread. Only that one thread
// changes it, and a handler that runs in the middle of a change puts the depth back as it found
// it, so a plain load and store (no locked read-modify-write) is enough; the signal fences keep
// the compiler from moving the call's own memory accesses across the depth change.
#include <atomic>
#include <cstdint>

class CallGate {
 public:
  class Owner {
   public:
    virtual ~Owner() = default;
    // Runs at the end of an outermost call, still inside it (depth 1), so that nothing it does
    // starts another delivery.
    virtual void AtCallEnd() = 0;
  };

  // Bit 31 of the pending word; the owner's bits are below it.
  static constexpr std::uint32_t kEveryCall = 1u << 31;
  enum class Delivery { EveryCall, WhenPending };

  explicit CallGate(Owner& owner, Delivery delivery = Delivery::EveryCall)
      : owner_(owner), pending_(delivery == Delivery::EveryCall ? kEveryCall : 0) {}
  CallGate(const CallGate&) = delete;
  CallGate& operator=(const CallGate&) = delete;

  // One platform call, from construction to destruction.
  class Call {
   public:
    explicit Call(CallGate& gate) : gate_(gate) {
      gate_.depth_.store(gate_.depth_.load(std::memory_order_relaxed) + 1,
                         std::memory_order_relaxed);
      std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ~Call() {
      std::atomic_signal_fence(std::memory_order_seq_cst);
      const int depth = gate_.depth_.load(std::memory_order_relaxed);
      if (depth == 1 && gate_.pending_.load(std::memory_order_relaxed) != 0)
        gate_.owner_.AtCallEnd();
      std::atomic_signal_fence(std::memory_order_seq_cst);
      gate_.depth_.store(depth - 1, std::memory_order_relaxed);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    CallGate& gate_;
  };

  // The program's own code running from inside a platform call (an interrupt handler the
  // delivery calls): for as long as it lives, the program is outside every platform call, so
  // the handler's own port accesses deliver at their ends as the program's do.
  class ProgramCode {
   public:
    explicit ProgramCode(CallGate& gate)
        : gate_(gate), saved_(gate.depth_.load(std::memory_order_relaxed)) {
      gate_.depth_.store(0, std::memory_order_relaxed);
      std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ~ProgramCode() {
      std::atomic_signal_fence(std::memory_order_seq_cst);
      gate_.depth_.store(saved_, std::memory_order_relaxed);
    }
    ProgramCode(const ProgramCode&) = delete;
    ProgramCode& operator=(const ProgramCode&) = delete;

   private:
    CallGate& gate_;
    int saved_;
  };

  bool InsideCall() const { return depth_.load(std::memory_order_relaxed) > 0; }

  // The pending word: bits set ask for the owner's delivery at the next outermost call's end.
  std::uint32_t Pending() const { return pending_.load(std::memory_order_relaxed); }
  void Want(std::uint32_t bits) {
    pending_.store(pending_.load(std::memory_order_relaxed) | bits, std::memory_order_relaxed);
  }
  void Drop(std::uint32_t bits) {
    pending_.store(pending_.load(std::memory_order_relaxed) & ~bits, std::memory_order_relaxed);
  }
  // Where a device sets its bit itself (see Uart::RingAt).
  std::atomic<std::uint32_t>& PendingWord() { return pending_; }

 private:
  Owner& owner_;
  std::atomic<int> depth_{0};
  std::atomic<std::uint32_t> pending_;
};

#pragma once
// CallGate: marks the program's calls into the platform (a port access, an interrupt-flag
// restore, a delivery point) so that interrupts land only between them. On a PC a port access is
// one instruction and nothing splits it; here a call may take many host instructions, so an
// interrupt that arrives during one waits for its end. The outermost call's end runs the
// owner's delivery (pending line bytes reach the devices, pending interrupts are taken).
//
// The depth is an atomic so that a timer signal (the preemptive stress mode) can read it
// without tearing; the program and its signal handler share one thread. Only that one thread
// changes it, and a handler that runs in the middle of a change puts the depth back as it found
// it, so a plain load and store (no locked read-modify-write) is enough; the signal fences keep
// the compiler from moving the call's own memory accesses across the depth change.
#include <atomic>

class CallGate {
 public:
  class Owner {
   public:
    virtual ~Owner() = default;
    // Runs at the end of an outermost call, still inside it (depth 1), so that nothing it does
    // starts another delivery.
    virtual void AtCallEnd() = 0;
  };

  explicit CallGate(Owner& owner) : owner_(owner) {}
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
      if (depth == 1) gate_.owner_.AtCallEnd();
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

  bool InsideCall() const { return depth_.load() > 0; }

 private:
  Owner& owner_;
  std::atomic<int> depth_{0};
};

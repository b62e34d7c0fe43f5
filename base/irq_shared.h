#pragma once
// IrqShared<T>: a field that an interrupt handler and the program it interrupts share. Both run
// on one thread: the handler comes between any two steps of the program (from a signal at any
// moment, in the machine's stress mode), never in the middle of one load or one store.
//
// Each load and each store is one step the other side cannot split: a relaxed atomic, which is a
// plain move on this hardware. The signal fences keep the compiler from moving the program's
// other memory accesses (a queue's bytes) across it: what is stored before a store is there when
// the other side sees the store. There is no read-modify-write; a change that reads and writes
// either runs with interrupts off or is made by the only side that writes the field.
#include <atomic>

template <typename T>
class IrqShared {
 public:
  constexpr IrqShared(T value = T{}) : value_(value) {}  // NOLINT: reads as the plain field
  IrqShared(const IrqShared&) = delete;
  IrqShared& operator=(const IrqShared&) = delete;

  T load() const {
    const T value = value_.load(std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_acquire);
    return value;
  }
  void store(T value) {
    std::atomic_signal_fence(std::memory_order_release);
    value_.store(value, std::memory_order_relaxed);
  }
  operator T() const { return load(); }  // NOLINT: reads as the plain field
  IrqShared& operator=(T value) {
    store(value);
    return *this;
  }

 private:
  static_assert(std::atomic<T>::is_always_lock_free);
  std::atomic<T> value_;
};

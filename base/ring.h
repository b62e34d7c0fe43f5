#pragma once
// Ring<T, N>: a first-in first-out queue of at most N elements in a fixed array, for the
// hardware's small queues (a UART's receive and transmit FIFOs). It never allocates; a push to a
// full ring or a look into an empty one is the caller's fault, as on the chip the caller
// decides what a full FIFO does with another byte (keep what it has, or overwrite).
#include <array>
#include <cstddef>

template <typename T, std::size_t N>
class Ring {
  static_assert(N > 0);

 public:
  static constexpr std::size_t Capacity() { return N; }
  std::size_t Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  bool Full() const { return count_ == N; }

  // The oldest element, the next Pop's.
  T& Front() { return items_[head_]; }
  const T& Front() const { return items_[head_]; }
  // The element `i` places behind the front (0 the front), for i < Count().
  T& At(std::size_t i) { return items_[(head_ + i) % N]; }
  const T& At(std::size_t i) const { return items_[(head_ + i) % N]; }

  // Behind the last; the ring is not full.
  void Push(const T& item) {
    items_[(head_ + count_) % N] = item;
    ++count_;
  }
  // Takes the front; the ring is not empty.
  T Pop() {
    const T item = items_[head_];
    head_ = (head_ + 1) % N;
    --count_;
    return item;
  }
  void Clear() { head_ = count_ = 0; }

 private:
  std::array<T, N> items_{};
  std::size_t head_ = 0, count_ = 0;
};

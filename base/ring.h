#pragma once
// Ring<T, N, Sides>: a first-in first-out queue of at most N elements, for the machine's small
// queues: a UART's receive and transmit FIFOs (N fixed, the elements in the ring itself) and the
// UART driver's input and output queues (N = kSizedRing: the size is given when the storage is
// allocated). It never grows; a push to a full ring or a look into an empty one is the caller's
// fault, as on the chip the caller decides what a full FIFO does with another byte (keep what it
// has, or overwrite).
//
// Terms: the front is where the next Pop takes from, the back where the next Push stores. The
// ring counts its pushes and its pops; the count is their difference.
//
// Sides says who moves the ring:
// - OneSide: one flow of the program pushes and pops.
// - TwoSides: one side pushes and the other pops, and either may run between any two steps of
//   the other (an interrupt handler and the program it interrupts; base/irq_shared.h). Every
//   position and counter is then an IrqShared, and each is written by one side only: the pushing
//   side writes the back and the count of pushes, the popping side the front and the count of
//   pops. No change is a read-modify-write of a field the other side writes, and an element is
//   stored before its push is counted and read before its pop is counted, so a side that sees a
//   count sees the elements that go with it. A count is behind by at most what the other side
//   did meanwhile, and always to the safe side: the pushing side may see fewer free places, the
//   popping side fewer elements, never more. Clear writes both sides' fields, so it runs with
//   the other side kept out (interrupts off).
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>

#include "base/irq_shared.h"

inline constexpr std::size_t kSizedRing = 0;

struct OneSide {
  using Index = std::size_t;
  template <typename U>
  using Field = U;
};

struct TwoSides {
  // The driver's queues hold at most 65 535 elements: a position, and the difference of the
  // two counters as they wrap, fit in 16 bits.
  using Index = std::uint16_t;
  template <typename U>
  using Field = IrqShared<U>;
};

template <typename T, std::size_t N, typename Sides = OneSide>
class Ring {
 public:
  using Index = typename Sides::Index;
  static_assert(N <= std::numeric_limits<Index>::max());

  // Storage for `capacity` elements of a sized ring, which is then empty (before it, the
  // capacity is 0). Throws std::bad_alloc when memory runs out, leaving the ring as it was.
  void Allocate(Index capacity) requires(N == kSizedRing) {
    items_.items = std::make_unique_for_overwrite<T[]>(capacity);
    items_.capacity = capacity;
    front_ = 0;
    back_ = 0;
    pushed_ = 0;
    popped_ = 0;
  }

  Index Capacity() const {
    if constexpr (N == kSizedRing) {
      return items_.capacity;
    } else {
      return N;
    }
  }
  Index Count() const { return static_cast<Index>(pushed_ - popped_); }
  bool Empty() const { return Count() == 0; }
  bool Full() const { return Count() == Capacity(); }

  // The oldest element, the next Pop's.
  T& Front() { return Items()[front_]; }
  const T& Front() const { return Items()[front_]; }
  // The element `i` places behind the front (0 the front), for i < Count().
  T& At(Index i) { return Items()[Behind(i)]; }
  const T& At(Index i) const { return Items()[Behind(i)]; }

  // At the back; the ring is not full.
  void Push(const T& item) {
    const Index back = back_;
    Items()[back] = item;
    back_ = Next(back);
    pushed_ = static_cast<Index>(pushed_ + 1);
  }
  // Takes the front; the ring is not empty.
  T Pop() {
    const Index front = front_;
    const T item = Items()[front];
    front_ = Next(front);
    popped_ = static_cast<Index>(popped_ + 1);
    return item;
  }
  // Drops every element.
  void Clear() {
    front_ = static_cast<Index>(back_);
    popped_ = static_cast<Index>(pushed_);
  }

 private:
  struct SizedItems {
    std::unique_ptr<T[]> items;
    Index capacity = 0;
  };
  using Storage = std::conditional_t<N == kSizedRing, SizedItems, std::array<T, N>>;
  using Field = typename Sides::template Field<Index>;

  T* Items() {
    if constexpr (N == kSizedRing) {
      return items_.items.get();
    } else {
      return items_.data();
    }
  }
  const T* Items() const {
    if constexpr (N == kSizedRing) {
      return items_.items.get();
    } else {
      return items_.data();
    }
  }
  Index Next(Index position) const {
    return position + 1 == Capacity() ? Index{0} : static_cast<Index>(position + 1);
  }
  // Where the element `i` places behind the front is, summed wider than an Index so that the
  // sum cannot wrap before it is taken modulo the capacity.
  std::size_t Behind(Index i) const {
    return (static_cast<std::size_t>(front_) + i) % static_cast<std::size_t>(Capacity());
  }

  Storage items_{};
  Field front_{0}, back_{0}, pushed_{0}, popped_{0};
};

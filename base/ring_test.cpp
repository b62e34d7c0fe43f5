#include "base/ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>

namespace {

// What the ring holds, front first.
template <typename T, std::size_t N, typename Sides>
std::deque<T> Contents(const Ring<T, N, Sides>& ring) {
  std::deque<T> items;
  for (std::size_t i = 0; i < ring.Count(); ++i)
    items.push_back(ring.At(static_cast<typename Sides::Index>(i)));
  return items;
}

// Pushes and pops in uneven runs against a deque, so that the front passes the end of the
// storage many times and at every offset; returns how many were pushed.
template <typename R>
int AgainstAReferenceQueue(R& ring, std::size_t capacity) {
  std::deque<int> expected;
  int next = 0;
  for (int round = 0; round < 60; ++round) {
    const int pushes = round % 4 + 1, pops = (round * 7) % 5;
    for (int i = 0; i < pushes && !ring.Full(); ++i) {
      ring.Push(static_cast<std::uint8_t>(next));
      expected.push_back(next++ & 0xFF);
    }
    for (int i = 0; i < pops && !ring.Empty(); ++i) {
      EXPECT_EQ(ring.Front(), expected.front());
      EXPECT_EQ(ring.Pop(), expected.front());
      expected.pop_front();
    }
    EXPECT_EQ(ring.Count(), expected.size()) << "round " << round;
    std::deque<int> got;
    for (auto b : Contents(ring)) got.push_back(b);
    EXPECT_EQ(got, expected) << "round " << round;
    EXPECT_EQ(ring.Empty(), expected.empty());
    EXPECT_EQ(ring.Full(), expected.size() == capacity);
  }
  return next;
}

TEST(Ring, KeepsOrderAcrossTheWrapAgainstAReferenceQueue) {
  // Pushes and pops in uneven runs, so that the front passes the end of the array many times
  // and at every offset; a deque is the reference.
  Ring<int, 5> ring;
  std::deque<int> expected;
  int next = 0;
  for (int round = 0; round < 40; ++round) {
    const int pushes = round % 4 + 1, pops = (round * 7) % 5;
    for (int i = 0; i < pushes && !ring.Full(); ++i) {
      ring.Push(next);
      expected.push_back(next++);
    }
    for (int i = 0; i < pops && !ring.Empty(); ++i) {
      EXPECT_EQ(ring.Front(), expected.front());
      EXPECT_EQ(ring.Pop(), expected.front());
      expected.pop_front();
    }
    ASSERT_EQ(ring.Count(), expected.size()) << "round " << round;
    ASSERT_EQ(Contents(ring), expected) << "round " << round;
    EXPECT_EQ(ring.Empty(), expected.empty());
    EXPECT_EQ(ring.Full(), expected.size() == 5);
  }
  EXPECT_GT(next, 40) << "the rounds pushed past the capacity many times";
}

TEST(Ring, FillsToItsCapacityAndClearsFromAnyPosition) {
  Ring<std::string, 3> ring;
  EXPECT_EQ(ring.Capacity(), 3u);
  ring.Push("a");
  ring.Push("b");
  EXPECT_EQ(ring.Pop(), "a");  // the front is now in the middle of the array
  ring.Push("c");
  ring.Push("d");  // stored at the start of the array
  EXPECT_TRUE(ring.Full());
  EXPECT_EQ(Contents(ring), (std::deque<std::string>{"b", "c", "d"}));
  ring.Clear();
  EXPECT_TRUE(ring.Empty());
  EXPECT_EQ(ring.Count(), 0u);
  ring.Push("e");
  EXPECT_EQ(ring.Front(), "e");
  EXPECT_EQ(Contents(ring), (std::deque<std::string>{"e"}));
}

TEST(Ring, TheFrontAndTheQueuedElementsCanBeChangedInPlace) {
  // A holding register overwritten while full, and a FIFO entry's error bits cleared once
  // they were reported: both change elements the ring keeps.
  Ring<int, 4> ring;
  for (int v : {1, 2, 3, 4}) ring.Push(v);
  EXPECT_EQ(ring.Pop(), 1);
  ring.Push(5);  // wraps
  ring.Front() = 20;
  ring.At(3) = 50;
  EXPECT_EQ(Contents(ring), (std::deque<int>{20, 3, 4, 50}));
}

// The driver's queues: the size given at run time, and either one side or two (the interrupt
// side pushing, the program popping, or the other way round).
using SizedOneSide = Ring<std::uint8_t, kSizedRing>;
using SizedTwoSides = Ring<std::uint8_t, kSizedRing, TwoSides>;

TEST(Ring, SizedRingsKeepOrderAcrossTheWrapAtEverySize) {
  for (int size : {1, 2, 5, 10, 17}) {
    const auto capacity = static_cast<std::uint16_t>(size);
    SCOPED_TRACE(capacity);
    SizedOneSide one;
    SizedTwoSides two;
    EXPECT_EQ(one.Capacity(), 0u) << "no storage before it is allocated";
    EXPECT_EQ(two.Capacity(), 0u);
    one.Allocate(capacity);
    two.Allocate(capacity);
    EXPECT_EQ(one.Capacity(), capacity);
    EXPECT_EQ(two.Capacity(), capacity);
    EXPECT_TRUE(one.Empty());
    EXPECT_TRUE(two.Empty());
    EXPECT_GT(AgainstAReferenceQueue(one, capacity), 3 * capacity);
    EXPECT_GT(AgainstAReferenceQueue(two, capacity), 3 * capacity);
  }
}

TEST(Ring, TheTwoSidedCountStaysRightAsItsCountersWrap) {
  // 16-bit counters of pushes and pops wrap after 65 536 of each; the count is their
  // difference and must not notice, full or empty or in between.
  SizedTwoSides ring;
  ring.Allocate(10);
  std::uint8_t next = 0, want = 0;
  for (int i = 0; i < 70000; ++i) {
    ring.Push(next++);
    if (i % 3 == 0) ring.Push(next++);
    while (ring.Count() > 5) ASSERT_EQ(ring.Pop(), want++) << "step " << i;
  }
  EXPECT_EQ(ring.Count(), static_cast<std::uint8_t>(next - want));
  while (!ring.Full()) ring.Push(next++);
  EXPECT_EQ(ring.Count(), 10u);
  while (!ring.Empty()) ASSERT_EQ(ring.Pop(), want++);
  EXPECT_EQ(want, next);
}

TEST(Ring, TheLargestQueueReachesEveryElementAcrossItsEnd) {
  // The driver's largest queue: the front near the end of the storage and a position far
  // behind it, whose sum does not fit in 16 bits.
  constexpr std::uint16_t kLargest = 65521;
  SizedTwoSides ring;
  ring.Allocate(kLargest);
  for (std::uint32_t i = 0; i < kLargest; ++i) ring.Push(static_cast<std::uint8_t>(i % 251));
  EXPECT_TRUE(ring.Full());
  for (std::uint32_t i = 0; i < kLargest - 1; ++i) ring.Pop();
  for (std::uint32_t i = 0; i < kLargest - 1; ++i) ring.Push(static_cast<std::uint8_t>(i % 241));
  ASSERT_TRUE(ring.Full());
  EXPECT_EQ(ring.Front(), (kLargest - 1) % 251);
  for (std::uint32_t i = 1; i < kLargest; ++i)
    ASSERT_EQ(ring.At(static_cast<std::uint16_t>(i)), (i - 1) % 241) << "position " << i;
}

TEST(Ring, ClearingASizedRingEmptiesItWhereverItsFrontIs) {
  SizedTwoSides ring;
  ring.Allocate(4);
  for (int v : {1, 2, 3}) ring.Push(static_cast<std::uint8_t>(v));
  EXPECT_EQ(ring.Pop(), 1);
  ring.Clear();
  EXPECT_TRUE(ring.Empty());
  EXPECT_EQ(ring.Count(), 0u);
  for (int v : {7, 8, 9, 10}) ring.Push(static_cast<std::uint8_t>(v));  // across the end
  EXPECT_TRUE(ring.Full());
  EXPECT_EQ(Contents(ring), (std::deque<std::uint8_t>{7, 8, 9, 10}));
  ring.Clear();
  ring.Push(11);
  EXPECT_EQ(ring.Pop(), 11);
  EXPECT_TRUE(ring.Empty());
}

}  // namespace

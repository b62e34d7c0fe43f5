#include "base/ring.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace {

// What the ring holds, front first.
template <typename T, std::size_t N>
std::deque<T> Contents(const Ring<T, N>& ring) {
  std::deque<T> items;
  for (std::size_t i = 0; i < ring.Count(); ++i) items.push_back(ring.At(i));
  return items;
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

}  // namespace

/*
 * Checks that Deadlines answers with the smallest tick among the fixed ones and those its sources
 * work out from the tick they are given, and with nothing when none applies. A registration lasts
 * as long as its HookHandle, so the tests withdraw deadlines by resetting handles.
 */
#include "platform/core/deadlines.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(Deadlines, TheEarliestOfFixedTicksAndSourcesCounts) {
  Deadlines d;
  EXPECT_EQ(d.Earliest(100), std::nullopt) << "none registered";
  HookHandle late = d.At(500);
  std::int32_t told = -1;
  HookHandle moving = d.Add([&told](std::int32_t now) {
    told = now;
    return std::optional<std::int32_t>(now + 30);
  });
  HookHandle early = d.At(120);
  EXPECT_EQ(d.Earliest(100), 120);
  EXPECT_EQ(told, 100) << "a source is told the tick of now";
  early.Reset();
  EXPECT_EQ(d.Earliest(100), 130) << "a deadline goes with its handle";
  // The source now offers 510, so the fixed 500 wins.
  EXPECT_EQ(d.Earliest(480), 500);
  moving.Reset();
  late.Reset();
  EXPECT_EQ(d.Earliest(100), std::nullopt);
  EXPECT_TRUE(d.Empty());
}

TEST(Deadlines, ASourceThatNamesNothingDoesNotCount) {
  Deadlines d;
  bool armed = false;
  HookHandle source = d.Add([&armed](std::int32_t now) {
    return armed ? std::optional<std::int32_t>(now + 1) : std::nullopt;
  });
  EXPECT_EQ(d.Earliest(7), std::nullopt);
  // The source captured the flag by reference, so the next query sees the change.
  armed = true;
  EXPECT_EQ(d.Earliest(7), 8);
}

TEST(Deadlines, AHandleMayOutliveItsList) {
  HookHandle kept;
  {
    Deadlines d;
    kept = d.At(5);
    EXPECT_EQ(d.Earliest(0), 5);
  }
  kept.Reset();
  EXPECT_FALSE(kept.Registered());
}

}  // namespace

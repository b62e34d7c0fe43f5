#include "platform/core/stall_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Look {
  bool waiting;
  std::uint64_t taken;
  std::int32_t now;
  bool stalled;
};

void Expect(StallWatch& watch, const std::vector<Look>& looks) {
  for (std::size_t i = 0; i < looks.size(); ++i) {
    const Look& l = looks[i];
    EXPECT_EQ(watch.Stalled(l.waiting, l.taken, l.now), l.stalled) << "look " << i;
  }
}

TEST(StallWatch, StalledOnlyWhenOutputWaitedWithTheCountStillForTheLimit) {
  StallWatch watch(10);
  Expect(watch, {
                    {true, 5, 100, false},  // the wait starts
                    {true, 5, 109, false},  // one tick short
                    {true, 6, 110, false},  // the caller took a byte: from here again
                    {true, 6, 119, false},
                    {true, 6, 120, true},    // ten ticks without a byte
                    {true, 6, 121, false},   // the verdict starts the watch afresh
                    {false, 6, 200, false},  // nothing waits: a later wait starts anew
                    {true, 6, 205, false},
                    {true, 6, 214, false},
                    {true, 6, 215, true},
                });
}

TEST(StallWatch, AResetOrAZeroLimitNeverStalls) {
  StallWatch never(0);
  Expect(never, {{true, 1, 0, false}, {true, 1, 1000000, false}});
  StallWatch watch(10);
  Expect(watch, {{true, 1, 0, false}, {true, 1, 9, false}});
  watch.Reset();  // the queue had room again
  Expect(watch, {{true, 1, 10, false}, {true, 1, 19, false}, {true, 1, 20, true}});
}

}  // namespace

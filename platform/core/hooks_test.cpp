#include "platform/core/hooks.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace {

TEST(HookList, RunsEveryHookInTheOrderOfRegistration) {
  HookList<void(std::string&)> list;
  auto a = list.Add([](std::string& log) { log += 'a'; });
  auto b = list.Add([](std::string& log) { log += 'b'; });
  auto c = list.Add([](std::string& log) { log += 'c'; });
  std::string log;
  list.Run(log);
  list.Run(log);
  EXPECT_EQ(log, "abcabc");
}

TEST(HookList, ADestroyedHandleRemovesOnlyItsOwnHook) {
  HookList<void()> list;
  std::string log;
  auto first = list.Add([&] { log += '1'; });
  {
    auto second = list.Add([&] { log += '2'; });
    list.Run();
  }
  list.Run();
  first.Reset();
  list.Run();
  EXPECT_EQ(log, "121");
  EXPECT_TRUE(list.Empty());
  EXPECT_FALSE(first.Registered());
}

TEST(HookList, AMovedHandleKeepsTheHookAndTheEmptyOneRemovesNothing) {
  HookList<void()> list;
  int runs = 0;
  HookHandle kept;
  {
    HookHandle h = list.Add([&] { ++runs; });
    kept = std::move(h);
    EXPECT_FALSE(h.Registered());  // a handle moved from is empty
  }
  list.Run();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(kept.Registered());
  // Assigning over a registration removes the old one.
  kept = list.Add([&] { runs += 10; });
  list.Run();
  EXPECT_EQ(runs, 11);
}

TEST(HookList, AHookMayRemoveItselfOrAnotherWhileTheListRuns) {
  HookList<void()> list;
  std::string log;
  HookHandle self, other;
  self = list.Add([&] {
    log += 's';
    self.Reset();   // its own function stays alive until the run is over
    other.Reset();  // a later one is skipped in this very run
  });
  other = list.Add([&] { log += 'o'; });
  auto last = list.Add([&] { log += 'l'; });
  list.Run();
  list.Run();
  EXPECT_EQ(log, "sll");
}

TEST(HookList, AHookAddedWhileTheListRunsFirstRunsTheNextTime) {
  HookList<void()> list;
  std::string log;
  std::optional<HookHandle> added;
  auto adder = list.Add([&] {
    log += 'a';
    if (!added) added = list.Add([&] { log += 'n'; });
  });
  list.Run();
  EXPECT_EQ(log, "a");
  list.Run();
  EXPECT_EQ(log, "aan");
}

TEST(HookList, AHookThatThrowsLeavesTheListWhole) {
  HookList<void()> list;
  int runs = 0;
  HookHandle thrower;
  thrower = list.Add([&] {
    thrower.Reset();
    throw 7;
  });
  auto counter = list.Add([&] { ++runs; });
  EXPECT_THROW(list.Run(), int);
  EXPECT_EQ(runs, 0);
  list.Run();  // the thrower is gone; the rest runs
  EXPECT_EQ(runs, 1);
}

TEST(HookList, AHookMayEndTheListsOwnerWhileTheListRuns) {
  // The owner holds the list; its first hook ends the owner, as a halt's exit procedure may end
  // the machine whose list is running. The run finishes, and the list goes after it.
  struct Owner {
    HookList<void()> list;
  };
  auto owner = std::make_unique<Owner>();
  int later = 0;
  HookHandle ends = owner->list.Add([&owner] { owner.reset(); });
  HookHandle after = owner->list.Add([&later] { ++later; });
  owner->list.Run();
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(later, 1);  // the hooks of that run after the one that ended the owner still ran
  EXPECT_FALSE(ends.Registered());
  EXPECT_FALSE(after.Registered());
  ends.Reset();
  after.Reset();
}

TEST(HookList, AHandleMayOutliveItsList) {
  HookHandle h;
  {
    auto list = std::make_unique<HookList<void()>>();
    h = list->Add([] {});
    EXPECT_TRUE(h.Registered());
  }
  EXPECT_FALSE(h.Registered());
  h.Reset();  // nothing to remove; must not touch the list that is gone
}

}  // namespace

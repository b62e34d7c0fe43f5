#pragma once
// KeyScript: keys for a test, one step per key wait. It hooks into the keyboard's idle test,
// which every PollKey runs while no local key is waiting (after the machine's own idle hook),
// and carries out the next step each time: a caller's bytes typed on the line (taken by the
// next poll), a sysop key pushed into the keyboard (taken by this same poll), or an action of
// the test's own. When the steps are used
// up, one more poll is let through (the one that takes the caller's last key), and the next
// ends the program with kScriptDone, so a wait that never ends shows as that exit code instead
// of hanging the test.
//
//   KeyScript keys(h);
//   keys.CallerKeys("exit\r").SysopScan(Scan::F1);
//   EXPECT_EQ(h.RunToHalt([&] { h.kit().chat().SysopChat(); }), std::nullopt);
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "kit/testing/test_support.h"

class KeyScript {
 public:
  static constexpr int kScriptDone = 99;

  explicit KeyScript(KitHarness& h) : h_(h), hook_(h_.keyboard().AddIdleHook([this] { Step(); })) {}
  KeyScript(const KeyScript&) = delete;
  KeyScript& operator=(const KeyScript&) = delete;

  // The caller's bytes, all at once (an ESC sequence arrives whole).
  KeyScript& Caller(std::string bytes) {
    return Then([this, bytes] { h_.link().Type(bytes); });
  }
  // The caller's bytes one per step, as typed one by one.
  KeyScript& CallerKeys(std::string_view bytes) {
    for (char c : bytes) Caller(std::string(1, c));
    return *this;
  }
  // The sysop's keys: a character, or an extended key by its scan code.
  KeyScript& Sysop(std::uint8_t c) {
    return Then([this, c] { h_.PressKey(c); });
  }
  KeyScript& SysopKeys(std::string_view text) {
    for (char c : text) Sysop(static_cast<std::uint8_t>(c));
    return *this;
  }
  KeyScript& SysopScan(Scan key) {
    return Then([this, key] { h_.PressScan(key); });
  }
  // A step that does nothing: one poll that finds no key.
  KeyScript& Idle(int polls = 1) {
    for (int i = 0; i < polls; ++i) Then([] {});
    return *this;
  }
  KeyScript& Then(std::function<void()> action) {
    steps_.push_back(std::move(action));
    return *this;
  }

  bool Done() const { return steps_.empty(); }
  int Polls() const { return polls_; }

 private:
  void Step() {
    ++polls_;
    if (steps_.empty()) {
      if (grace_used_) h_.machine().halt().Exit(kScriptDone);
      grace_used_ = true;
      return;
    }
    auto action = std::move(steps_.front());
    steps_.pop_front();
    action();
  }

  KitHarness& h_;
  std::deque<std::function<void()>> steps_;
  int polls_ = 0;
  bool grace_used_ = false;
  HookHandle hook_;  // last: it goes first, before the steps it runs
};

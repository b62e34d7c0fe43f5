#pragma once
// Deadlines: the moments the program's running timed waits wait for, so that a waiting program
// can sleep until the earliest of them instead of waking at every timer tick. A deadline is a
// tick of the clock's count that keeps going past midnight (Clock::Ticks): the first tick at
// which the wait's time is up.
//
// A wait registers its deadline while it runs and holds the HookHandle it gets, which removes
// the deadline when the wait ends. A deadline is either a fixed tick (a PortTimer's expiry) or a
// source that is asked before every wait (the call clock's limits, which move as the call goes
// on). A source is told the tick of now and names the tick its wait is due at, or nothing; it
// answers from what it holds and never reads the clock itself. A source that must look again
// at the next tick (output still on its way, a modem line that cannot wake anybody) names
// now + 1.
//
// The idle waiter sleeps until the earliest deadline. With none registered it keeps its bound
// of one timer tick, so a wait that does not register cannot stall; a deadline that is already
// due (at or before now) gives the same one-tick bound, since whoever registered it is not
// acting on it.
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/core/hooks.h"

class Deadlines {
 public:
  using Source = std::function<std::optional<std::int32_t>(std::int32_t now)>;

  // A fixed deadline: due at `tick`.
  HookHandle At(std::int32_t tick) {
    return list_.Add(
        [tick](std::int32_t, std::optional<std::int32_t>& earliest) { Fold(tick, earliest); });
  }
  // A deadline that moves: `source` is asked before every wait.
  HookHandle Add(Source source) {
    return list_.Add(
        [source = std::move(source)](std::int32_t now, std::optional<std::int32_t>& earliest) {
          if (auto tick = source(now)) Fold(*tick, earliest);
        });
  }

  // The earliest registered deadline; nothing when none is registered or no source names one.
  std::optional<std::int32_t> Earliest(std::int32_t now) {
    std::optional<std::int32_t> earliest;
    list_.Run(now, earliest);
    return earliest;
  }
  bool Empty() const { return list_.Empty(); }

 private:
  static void Fold(std::int32_t tick, std::optional<std::int32_t>& earliest) {
    if (!earliest || tick < *earliest) earliest = tick;
  }
  HookList<void(std::int32_t, std::optional<std::int32_t>&)> list_;
};

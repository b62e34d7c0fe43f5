#pragma once
// Idle: makes the program's polling loops cheap. Every wait of the door is a loop around the key
// poll, which returns at once; when the keyboard test finds nothing twice in a row with no
// activity in between, the idle waiter blocks in poll(2) on every input source (the sysop's
// terminal, the lines, the signal pipe) until the earliest moment at which anything the program
// would do can change: input on a source (a key, a byte, a hang-up, a signal) ends the wait at
// once, and otherwise it lasts until the earliest deadline that a running timed wait registered
// with the clock (platform/core/deadlines.h). With no deadline registered, or one already due,
// it blocks for up to one timer tick, as a loop that looks at the clock itself needs. Before
// blocking it runs the flush hooks (lines send what they batched, the terminal is redrawn), so
// output is written with as few system calls as the behaviour allows.
//
// The clock decides how long a wait may block (Clock::BeginIdleWait, BeginIdleWaitUntil): the
// host's clock the whole time, a test clock not at all, moved on to the wait's end instead. So in
// a test every deadline falls on the tick it falls on when the waits are a tick each.
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/core/hooks.h"

class Clock;
struct pollfd;

class Idle {
 public:
  // A counter that moves whenever the program does something visible (the local screen's
  // generation): a move since the last empty test counts as activity, so a program that is busy
  // drawing never waits, whichever way its output goes.
  using ActivityCounter = std::function<std::uint64_t()>;

  // How long a wait may block: until the earliest deadline (what the program runs with), or
  // never longer than one tick whatever is registered (the bound the waits had before they
  // knew the deadlines; kept for the benchmarks and tests that set the two side by side).
  enum class Bound : std::uint8_t { Deadlines, OneTick };

  explicit Idle(Clock& clock, ActivityCounter activity = {}, Bound bound = Bound::Deadlines);

  // Whether a source is to be polled for input at a wait: a line that is not taking input now
  // (its buffer full, or the device on it not ready for the next byte) stays readable until it
  // is, and would end every wait at once. Such a source is still polled for a hang-up or error.
  using Wanted = std::function<bool()>;
  void AddSource(int fd, Wanted wanted = {});
  void RemoveSource(int fd);
  // Run before a wait blocks (lines send what they batched, the terminal is redrawn).
  HookHandle AddFlushHook(std::function<void()> hook) { return flush_.Add(std::move(hook)); }
  // Run after every empty test, waited or not, so sources can take in what arrived (the
  // front-end's input pump, signals, delivery of interrupts).
  HookHandle AddPumpHook(std::function<void()> hook) { return pump_.Add(std::move(hook)); }

  // Something happened (output was made, a byte was read): the next empty test does not block.
  void NoteActivity() { active_ = true; }
  // The keyboard test found nothing.
  void EmptyPoll();
  // Runs the flush hooks now (before a child program runs, at program end).
  void Flush();

  // Counts for tests and the benchmark: the waits begun (each ran the flush hooks and polled).
  long Waits() const { return waits_; }

  // How soon, in milliseconds, a device needs looking at again, sooner than any tick (a UART's
  // next paced byte); -1 when nothing does. A wait blocks no longer than that.
  using WakeHint = std::function<int()>;
  void SetWakeHint(WakeHint hint) { wake_hint_ = std::move(hint); }

  // The longest a wait blocks when no deadline bounds it: one timer tick.
  static constexpr int kWaitMillis = 55;

  // The poll(2) the waiter calls (descriptors, count, timeout in ms); tests replace it to see
  // what a wait would block on without blocking.
  using PollFunction = std::function<int(pollfd* fds, unsigned long count, int timeoutMillis)>;
  void SetPollFunction(PollFunction poll) { poll_ = std::move(poll); }

 private:
  // Asks the clock how long this wait may block, from the earliest deadline; 0 when the
  // program became busy while the wait got ready.
  int BeginWait();
  // The activity counter moved since it was last looked at (and is noted as seen).
  bool MovedSinceSeen();

  Clock& clock_;
  ActivityCounter activity_;
  Bound bound_;
  std::uint64_t activity_seen_ = 0;
  struct Source {
    int fd;
    Wanted wanted;  // empty: always
  };
  std::vector<Source> fds_;
  HookList<void()> flush_, pump_;
  PollFunction poll_;
  WakeHint wake_hint_;
  // Sources that were ready when the last wait ended. One that is still ready at the next wait,
  // with nothing done in between, is not being read (a peer that hung up stays readable); it
  // sits out that wait so that it cannot turn the wait into a busy loop.
  std::vector<int> last_ready_;
  bool active_ = true;
  long waits_ = 0;
};

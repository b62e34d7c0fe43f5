#pragma once
// Idle: makes the program's polling loops cheap. Every wait of the door is a loop around the key
// poll, which returns at once; when the keyboard test finds nothing twice in a row with no
// activity in between, the idle waiter blocks in poll(2) on every input source (the sysop's
// terminal, the lines, the signal pipe) for up to one timer tick. Any input ends the wait at
// once. Before blocking it runs the flush hooks (lines send what they batched, the terminal is
// redrawn), so output is written with as few system calls as the behaviour allows.
#include <cstdint>
#include <functional>
#include <vector>

class Clock;
struct pollfd;

class Idle {
 public:
  explicit Idle(Clock& clock);

  void AddSource(int fd);
  void RemoveSource(int fd);
  void AddFlushHook(std::function<void()> hook);
  // Called after a wake-up so sources can take in what arrived (front-end input pump).
  void AddPumpHook(std::function<void()> hook);

  // Something happened (output was made, a byte was read): the next empty test does not block.
  void NoteActivity() { active_ = true; }
  // A counter that moves whenever the program does something visible (the local screen's
  // generation): a move since the last empty test counts as activity, so a program that is busy
  // drawing never waits, whichever way its output goes.
  void WatchCounter(std::function<std::uint64_t()> counter);
  // The keyboard test found nothing.
  void EmptyPoll();
  // Runs the flush hooks now (before a child program runs, at program end).
  void Flush();

  // Counts for tests and the benchmark: the waits begun (each ran the flush hooks and polled).
  long Waits() const { return waits_; }

  // The longest a wait blocks: one timer tick.
  static constexpr int kWaitMillis = 55;

  // The poll(2) the waiter calls (descriptors, count, timeout in ms); tests replace it to see
  // what a wait would block on without blocking.
  using PollFunction = std::function<int(pollfd* fds, unsigned long count, int timeoutMillis)>;
  void SetPollFunction(PollFunction poll) { poll_ = std::move(poll); }

 private:
  void Pump();
  Clock& clock_;
  std::vector<int> fds_;
  std::vector<std::function<void()>> flush_, pump_;
  struct Watched {
    std::function<std::uint64_t()> counter;
    std::uint64_t seen;
  };
  std::vector<Watched> watched_;
  PollFunction poll_;
  // Sources that were ready when the last wait ended. One that is still ready at the next wait,
  // with nothing done in between, is not being read (a peer that hung up stays readable); it
  // sits out that wait so that it cannot turn the wait into a busy loop.
  std::vector<int> last_ready_;
  bool active_ = true;
  long waits_ = 0;
};

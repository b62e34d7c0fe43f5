#pragma once
// InputNotice: tells a line, without a system call, that its input descriptor has had nothing new
// since a read last found it empty. The door looks for the caller's keys between every two steps
// of its work (once per line of a display file, in every prompt's loop), and a read that finds
// nothing costs far more than the step it follows.
//
// The kernel is asked to signal this process (SIGIO, O_ASYNC) whenever input, an end of input or
// an error arrives on the descriptor; the handler only counts. A read is then needed only when
// the count has moved since the last empty read. The kernel raises the signal as it queues the
// byte for the descriptor: a byte this process writes itself is counted before its write returns,
// one from another process as soon as the signal reaches us (microseconds), so a key is taken at
// the look a read would have taken it, give or take that delivery.
//
// Only sockets and pipes are asked: they signal every arrival, a hang-up included. Terminals do
// not signal a hang-up, and a regular file never signals at all, so a line on one of those reads
// at every look, as without a notice.
#include <atomic>
#include <cstdint>

class InputNotice {
 public:
  InputNotice() = default;
  ~InputNotice() { Disarm(); }
  InputNotice(const InputNotice&) = delete;
  InputNotice& operator=(const InputNotice&) = delete;

  // Asks for the signal on fd; false, with the descriptor left as it was, when it is not a socket
  // or a pipe or the kernel refuses.
  bool Arm(int fd);
  // Gives the descriptor its flags and owner back. The handler stays for the life of the
  // process: a signal already under way must still find it.
  void Disarm();
  bool Armed() const { return fd_ >= 0; }

  // The count to take just before a read.
  static std::uint32_t Mark() { return Counter().load(std::memory_order_relaxed); }
  // The count itself, which moves at every signal (and at every Poke).
  static const std::atomic<std::uint32_t>& Counter();
  // Moves the count as a signal would: something a line knows of has changed its news.
  static void Poke();
  // The read made after Mark() found nothing: until another signal comes, neither will the next.
  void FoundEmpty(std::uint32_t mark) {
    empty_ = true;
    empty_mark_ = mark;
  }
  // A read took bytes (more may follow) or the line's state is not known: the next look reads.
  void FoundInput() { empty_ = false; }
  // False only when the descriptor is armed, was found empty and no signal has come since.
  bool MayHaveInput() const { return fd_ < 0 || !empty_ || Mark() != empty_mark_; }

 private:
  int fd_ = -1;
  int flags_ = 0;  // the descriptor's status flags before arming
  int owner_ = 0;  // and the process that received its signals
  bool empty_ = false;
  std::uint32_t empty_mark_ = 0;
};

#pragma once
// Signals: SIGHUP drops carrier on every line (and, in local mode where no carrier is watched,
// also puts Alt-H into the keyboard); SIGTERM and SIGINT put Alt-H into the keyboard, so the door
// ends the call the way the sysop's hang-up key does and writes the drop file. The handlers only
// write to a self-pipe; the pipe is read between the program's steps (it is an idle source).
//
// The handlers go in before the terminal library starts (it then leaves these signals alone),
// which is before the machine that acts on them exists: so what a signal does is given to
// Dispatch, not to the constructor.
#include <functional>

#include "platform/core/unique_fd.h"

struct SignalActions {
  std::function<void()> onHangup;     // SIGHUP
  std::function<void()> onTerminate;  // SIGTERM, SIGINT
};

class Signals {
 public:
  Signals();
  ~Signals();
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;

  int Fd() const { return read_fd_.Get(); }
  // Reads what the handlers noted and runs the actions; cheap when nothing came.
  void Dispatch(const SignalActions& actions);

 private:
  UniqueFd read_fd_;
  UniqueFd write_fd_;
  // Instances nest (a test may make a machine while another lives): the newest one's pipe
  // receives the signals, and destroying it hands them back to the one before.
  int outer_write_fd_ = -1;
  // The process-wide signal count when Dispatch last read the pipe.
  int notes_seen_ = 0;
};

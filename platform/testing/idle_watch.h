#pragma once
// IdleWatch: a test's view of an idle waiter's waits, without blocking. It replaces the waiter's
// poll function with one that reports nothing ready and notes, for every call, the timeout it was
// given and the tick the clock shows while it runs. A test clock has been moved on to the end of
// the wait by then, so that tick is where the wait ends. The poll function stays replaced for
// the rest of the waiter's life.
#include <poll.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/bios/clock.h"
#include "platform/host/idle.h"

class IdleWatch {
 public:
  struct Poll {
    int timeout;
    std::int32_t tick;  // the clock while the poll ran
  };

  IdleWatch(Idle& idle, Clock& clock) {
    idle.SetPollFunction([polls = polls_, &clock](pollfd* fds, unsigned long n, int timeout) {
      for (unsigned long i = 0; i < n; ++i) fds[i].revents = 0;
      polls->push_back({timeout, clock.Ticks()});
      return 0;
    });
  }

  const std::vector<Poll>& Polls() const { return *polls_; }
  // The ticks at which the waits so far ended.
  std::vector<std::int32_t> Ends() const {
    std::vector<std::int32_t> ends;
    for (const Poll& p : *polls_) ends.push_back(p.tick);
    return ends;
  }
  void Clear() { polls_->clear(); }

 private:
  std::shared_ptr<std::vector<Poll>> polls_ = std::make_shared<std::vector<Poll>>();
};

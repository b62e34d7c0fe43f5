#include "platform/host/idle.h"

#include <poll.h>

#include <algorithm>
#include <optional>

#include "platform/bios/clock.h"

Idle::Idle(Clock& clock, ActivityCounter activity, Bound bound)
    : clock_(clock),
      activity_(std::move(activity)),
      bound_(bound),
      activity_seen_(activity_ ? activity_() : 0),
      poll_([](pollfd* fds, unsigned long count, int timeoutMillis) {
        return ::poll(fds, static_cast<nfds_t>(count), timeoutMillis);
      }) {}

void Idle::AddSource(int fd, Wanted wanted) {
  if (fd < 0 || std::any_of(fds_.begin(), fds_.end(), [fd](const Source& s) { return s.fd == fd; }))
    return;
  fds_.push_back(Source{fd, std::move(wanted)});
}

void Idle::RemoveSource(int fd) {
  fds_.erase(std::remove_if(fds_.begin(), fds_.end(), [fd](const Source& s) { return s.fd == fd; }),
             fds_.end());
  last_ready_.erase(std::remove(last_ready_.begin(), last_ready_.end(), fd), last_ready_.end());
}

void Idle::Flush() {
  flush_.Run();
}

bool Idle::MovedSinceSeen() {
  if (!activity_) return false;
  const std::uint64_t now = activity_();
  if (now == activity_seen_) return false;
  activity_seen_ = now;
  return true;
}

int Idle::BeginWait() {
  std::optional<std::int32_t> until;
  if (bound_ == Bound::Deadlines) {
    const std::int32_t now = clock_.Ticks();
    const std::optional<std::int32_t> due = clock_.deadlines().Earliest(now);
    // A deadline already due is one whose wait is not running now (a loop that runs its checks
    // has acted on it before it tests the keyboard again): it gets the one-tick bound, which
    // cannot turn into a busy loop.
    if (due && *due > now) until = due;
  }
  // Getting ready (the flush, the clock read) delivers, and so may have brought in what the
  // program has not looked at yet, such as a caller's bytes now in its input queue, with the
  // descriptor they came on drained: the wait does not begin, and a test clock is not moved.
  if (MovedSinceSeen()) return 0;
  return until ? clock_.BeginIdleWaitUntil(*until) : clock_.BeginIdleWait(kWaitMillis);
}

void Idle::EmptyPoll() {
  if (MovedSinceSeen()) active_ = true;
  // The first empty test after something happened does not wait: the program is busy and only
  // looks for keys between its steps. The sysop's terminal is still read, so that keys typed
  // during long output arrive.
  if (active_) {
    active_ = false;
    last_ready_.clear();
    pump_.Run();
    return;
  }

  ++waits_;
  Flush();

  std::vector<pollfd> fds;
  fds.reserve(fds_.size());
  for (const Source& s : fds_)
    fds.push_back(pollfd{s.fd, static_cast<short>(!s.wanted || s.wanted() ? POLLIN : 0), 0});
  bool fresh = false;

  if (!last_ready_.empty() && !fds.empty()) {
    // Look without waiting first: a source ready now that was ready at the end of the last wait
    // has not been read since, so it sits out this wait. Any other source ready now ends the
    // wait at once.
    for (auto& p : fds) p.revents = 0;
    int n = poll_(fds.data(), fds.size(), 0);
    if (n > 0) {
      for (auto& p : fds) {
        if (p.revents == 0) continue;
        if (std::find(last_ready_.begin(), last_ready_.end(), p.fd) != last_ready_.end())
          p.fd = -1;  // poll(2) skips negative descriptors
        else
          fresh = true;
      }
    }
  }
  // The clock is asked only for a wait that can block, so a test clock moves on exactly when
  // the host's would have passed the wait's time.
  int timeout = fresh ? 0 : BeginWait();
  if (timeout > 0 && wake_hint_) {
    const int hint = wake_hint_();
    if (hint >= 0 && hint < timeout) timeout = hint;
  }

  for (auto& p : fds) p.revents = 0;
  int n = poll_(fds.data(), fds.size(), timeout);
  last_ready_.clear();
  if (n > 0)
    for (const auto& p : fds)
      if (p.fd >= 0 && p.revents != 0) last_ready_.push_back(p.fd);

  pump_.Run();
}

#include "platform/host/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr char kHangup = 'H';
constexpr char kTerminate = 'T';

// The write end of the self-pipe. A signal handler can reach nothing else, so this one
// descriptor is process-wide state; it belongs to the Signals object that is alive.
volatile sig_atomic_t g_write_fd = -1;

struct Saved {
  int signo;
  struct sigaction old;
};
Saved g_saved[] = {{SIGHUP, {}}, {SIGTERM, {}}, {SIGINT, {}}, {SIGPIPE, {}}};

// Async-signal-safe: one write(2) of one byte, errno kept. A full pipe already holds a note of
// this kind that Dispatch has not read, so a failed write loses nothing.
void OnSignal(int signo) {
  int saved = errno;
  char note = signo == SIGHUP ? kHangup : kTerminate;
  int fd = g_write_fd;
  if (fd >= 0) {
    ssize_t n = ::write(fd, &note, 1);
    (void)n;
  }
  errno = saved;
}

}  // namespace

Signals::Signals() {
  int p[2];
  if (::pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) return;  // no pipe: the signals keep their defaults
  read_fd_ = p[0];
  write_fd_ = p[1];
  outer_write_fd_ = g_write_fd;
  g_write_fd = write_fd_;
  if (outer_write_fd_ >= 0) return;  // the handlers are in place already
  for (auto& s : g_saved) {
    struct sigaction sa {};
    if (s.signo == SIGPIPE) {
      // A write to a caller who has gone must come back as an error the line can see (and take
      // as lost carrier), not end the door before it writes its drop file. A handler that does
      // nothing rather than "ignore": an ignored signal would stay ignored in the programs the
      // door runs.
      sa.sa_handler = [](int) {};
    } else {
      sa.sa_handler = OnSignal;
    }
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(s.signo, &sa, &s.old);
  }
}

Signals::~Signals() {
  if (read_fd_ < 0) return;
  g_write_fd = outer_write_fd_;
  if (outer_write_fd_ < 0)
    for (auto& s : g_saved) ::sigaction(s.signo, &s.old, nullptr);
  ::close(write_fd_);
  ::close(read_fd_);
}

void Signals::Dispatch() {
  if (read_fd_ < 0) return;
  bool hangup = false, terminate = false;
  char buf[64];
  for (;;) {
    ssize_t n = ::read(read_fd_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == kHangup) hangup = true;
      if (buf[i] == kTerminate) terminate = true;
    }
  }
  // Many signals of one kind between two polls are one event: one hang-up, one Alt-H.
  if (hangup && onHangup) onHangup();
  if (terminate && onTerminate) onTerminate();
}

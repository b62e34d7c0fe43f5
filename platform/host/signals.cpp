#include "platform/host/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/sigpipe.h"

namespace {

constexpr char kHangup = 'H';
constexpr char kTerminate = 'T';

// The write end of the self-pipe. A signal handler can reach nothing else, so this one
// descriptor is process-wide state; it belongs to the Signals object that is alive.
volatile sig_atomic_t g_write_fd = -1;
// Moves on every signal, before its note is written: Dispatch reads the pipe only when this has
// moved since its last look, so that the poll between every two steps of the program costs no
// system call while no signal comes.
volatile sig_atomic_t g_notes = 0;

struct Saved {
  int signo;
  struct sigaction old;
};
Saved g_saved[] = {{SIGHUP, {}}, {SIGTERM, {}}, {SIGINT, {}}};
struct sigaction g_saved_pipe {};

// Async-signal-safe: one write(2) of one byte, errno kept. A full pipe already holds a note of
// this kind that Dispatch has not read, so a failed write loses nothing.
void OnSignal(int signo) {
  int saved = errno;
  g_notes = g_notes + 1;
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
  read_fd_.Reset(p[0]);
  write_fd_.Reset(p[1]);
  outer_write_fd_ = g_write_fd;
  g_write_fd = write_fd_.Get();
  if (outer_write_fd_ >= 0) return;  // the handlers are in place already
  for (auto& s : g_saved) {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(s.signo, &sa, &s.old);
  }
  // A write to a caller who has gone comes back as an error the line takes as lost carrier.
  // Should the system refuse, SIGPIPE keeps what it had, and that is what goes back at the end.
  if (!QuietSigPipe(&g_saved_pipe).ok()) ::sigaction(SIGPIPE, nullptr, &g_saved_pipe);
}

Signals::~Signals() {
  if (!read_fd_) return;
  // The handlers write to the outer pipe (or none) before this one closes, with the members.
  g_write_fd = outer_write_fd_;
  if (outer_write_fd_ < 0) {
    for (auto& s : g_saved) ::sigaction(s.signo, &s.old, nullptr);
    ::sigaction(SIGPIPE, &g_saved_pipe, nullptr);
  }
}

void Signals::Dispatch(const SignalActions& actions) {
  if (!read_fd_) return;
  // A note written after this look moves the count again, so it is read at the next dispatch.
  const sig_atomic_t notes = g_notes;
  if (notes == notes_seen_) return;
  notes_seen_ = notes;
  bool hangup = false, terminate = false;
  char buf[64];
  for (;;) {
    ssize_t n = ::read(read_fd_.Get(), buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == kHangup) hangup = true;
      if (buf[i] == kTerminate) terminate = true;
    }
  }
  // Many signals of one kind between two polls are one event: one hang-up, one Alt-H.
  if (hangup && actions.onHangup) actions.onHangup();
  if (terminate && actions.onTerminate) actions.onTerminate();
}

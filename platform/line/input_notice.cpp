#include "platform/line/input_notice.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace {

// Signals received so far. Lock-free, so the handler may touch it.
std::atomic<std::uint32_t> g_signals{0};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

void OnInputSignal(int) {
  g_signals.fetch_add(1, std::memory_order_relaxed);
}

// Installs the counting handler once, and makes sure the signal is not blocked (a mask is
// inherited from the program that started the door).
bool InstallHandler() {
  static const bool installed = [] {
    struct sigaction sa {};
    sa.sa_handler = OnInputSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return ::sigaction(SIGIO, &sa, nullptr) == 0;
  }();
  if (!installed) return false;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGIO);
  return ::sigprocmask(SIG_UNBLOCK, &set, nullptr) == 0;
}

}  // namespace

const std::atomic<std::uint32_t>& InputNotice::Counter() {
  return g_signals;
}

void InputNotice::Poke() {
  g_signals.fetch_add(1, std::memory_order_relaxed);
}

bool InputNotice::Arm(int fd) {
  Disarm();
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  if (!S_ISSOCK(st.st_mode) && !S_ISFIFO(st.st_mode)) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  const int owner = ::fcntl(fd, F_GETOWN);
  if (!InstallHandler()) return false;
  if (::fcntl(fd, F_SETOWN, ::getpid()) != 0) return false;
  if (::fcntl(fd, F_SETFL, flags | O_ASYNC) != 0) {
    ::fcntl(fd, F_SETOWN, owner);
    return false;
  }
  fd_ = fd;
  flags_ = flags;
  owner_ = owner;
  empty_ = false;
  return true;
}

void InputNotice::Disarm() {
  if (fd_ < 0) return;
  ::fcntl(fd_, F_SETFL, flags_);
  ::fcntl(fd_, F_SETOWN, owner_);
  fd_ = -1;
  empty_ = false;
}

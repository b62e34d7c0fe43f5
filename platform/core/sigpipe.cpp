/*
 * Puts handlers that do nothing in place for two signals raised by failing writes, through one
 * shared helper.
 */
#include "platform/core/sigpipe.h"

#include <signal.h>

namespace {

void OnSigPipe(int) {}
void OnSigXfsz(int) {}

bool Quiet(int signo, void (*handler)(int), struct sigaction* previous) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // Calls that can be restarted resume after the handler instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  return ::sigaction(signo, &sa, previous) == 0;
}

}  // namespace

bool QuietSigPipe(struct sigaction* previous) {
  return Quiet(SIGPIPE, OnSigPipe, previous);
}

bool QuietSigXfsz(struct sigaction* previous) {
  return Quiet(SIGXFSZ, OnSigXfsz, previous);
}

/*
 * Puts handlers that do nothing in place of the default action for two signals, through one helper
 * that turns a refusal into an Error.
 */
#include "platform/core/sigpipe.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

void OnSigPipe(int) {}
void OnSigXfsz(int) {}

Status Quiet(int signo, void (*handler)(int), struct sigaction* previous) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // Restartable calls that the signal interrupts resume instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  if (::sigaction(signo, &sa, previous) != 0)
    return Error{std::string("sigaction: ") + std::strerror(errno)};
  return Ok();
}

}  // namespace

Status QuietSigPipe(struct sigaction* previous) {
  return Quiet(SIGPIPE, OnSigPipe, previous);
}

Status QuietSigXfsz(struct sigaction* previous) {
  return Quiet(SIGXFSZ, OnSigXfsz, previous);
}

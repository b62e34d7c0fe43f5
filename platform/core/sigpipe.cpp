#include "platform/core/sigpipe.h"

#include <signal.h>

namespace {

void OnSigPipe(int) {}

}  // namespace

bool QuietSigPipe(struct sigaction* previous) {
  struct sigaction sa {};
  sa.sa_handler = OnSigPipe;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  return ::sigaction(SIGPIPE, &sa, previous) == 0;
}

/*
 * Reads and raises the soft RLIMIT_NOFILE; raising ends with a fresh read, so a refused setrlimit
 * shows as the old limit.
 */
#include "platform/host/descriptors.h"

#include <sys/resource.h>

long DescriptorLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1024;
  return rl.rlim_cur == RLIM_INFINITY ? 1L << 20 : static_cast<long>(rl.rlim_cur);
}

long RaiseDescriptorLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rlimit raised = rl;
    raised.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &raised);
  }
  return DescriptorLimit();
}

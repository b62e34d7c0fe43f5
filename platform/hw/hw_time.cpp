/*
 * Reads the host's monotonic clock as one signed 64-bit nanosecond count.
 */
#include "platform/hw/hw_time.h"

#include <time.h>

std::int64_t HostHwTime::Nanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

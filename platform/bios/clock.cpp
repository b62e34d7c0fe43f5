#include "platform/bios/clock.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr double kTicksPerSecondExact = Clock::kTicksPerDay / 86400.0;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
long long DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(long long z, DateTime& out) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long d = doy - (153 * mp + 2) / 5 + 1;
  const long long m = mp < 10 ? mp + 3 : mp - 9;
  out.year = static_cast<int>(yoe + era * 400 + (m <= 2));
  out.month = static_cast<int>(m);
  out.day = static_cast<int>(d);
  // 1970-01-01 was a Thursday.
  out.weekday = static_cast<int>(((z - 719468) % 7 + 7 + 4) % 7);
}

long long FloorDiv(long long a, long long b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

double MonotonicSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

HostClock::HostClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  start_mono_ = MonotonicSeconds();
  start_epoch_ = static_cast<long long>(now.tv_sec);
  time_t t = now.tv_sec;
  tm local{};
  localtime_r(&t, &local);
  const double since_midnight = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
                                static_cast<double>(now.tv_nsec) / 1e9;
  start_ticks_ = static_cast<std::int32_t>(since_midnight * kTicksPerSecondExact);
}

std::int32_t HostClock::ReadTicks() {
  const double elapsed = MonotonicSeconds() - start_mono_;
  return start_ticks_ + static_cast<std::int32_t>(elapsed * kTicksPerSecondExact);
}

int HostClock::BeginIdleWaitUntil(std::int32_t tick) {
  return MillisUntil(MonotonicSeconds() - start_mono_, start_ticks_, tick);
}

int HostClock::MillisUntil(double elapsed, std::int32_t startTicks, std::int32_t tick) {
  constexpr double kMaxMillis = 86400.0 * 1000.0;
  // ReadTicks counts tick `tick` from the moment elapsed * rate reaches tick - startTicks.
  const double begins =
      static_cast<double>(static_cast<std::int64_t>(tick) - startTicks) / kTicksPerSecondExact;
  const double millis = std::ceil((begins - elapsed) * 1000.0);
  if (!(millis > 0)) return 0;
  return static_cast<int>(std::min(millis, kMaxMillis));
}

DateTime HostClock::ReadNow() {
  // The wall time follows the monotonic clock from the start, so a change of the host's clock
  // during the run does not make the call's time jump.
  const double elapsed = MonotonicSeconds() - start_mono_;
  time_t t = static_cast<time_t>(start_epoch_ + static_cast<long long>(elapsed));
  tm local{};
  localtime_r(&t, &local);
  DateTime d;
  d.year = local.tm_year + 1900;
  d.month = local.tm_mon + 1;
  d.day = local.tm_mday;
  d.weekday = local.tm_wday;
  d.hour = local.tm_hour;
  d.minute = local.tm_min;
  d.second = local.tm_sec;
  return d;
}

TestClock::TestClock(DateTime start) {
  Set(start);
}

void TestClock::Set(DateTime when) {
  day_ = {};
  CivilFromDays(DaysFromCivil(when.year, when.month, when.day), day_);
  const long long secs = when.hour * 3600LL + when.minute * 60LL + when.second;
  ticks_ =
      static_cast<std::int32_t>(std::llround(static_cast<double>(secs) * kTicksPerSecondExact));
  fraction_ = 0;
}

int TestClock::BeginIdleWait(int millis) {
  if (millis <= 0) return 0;
  const auto ticks = std::llround(millis * kTicksPerSecondExact / 1000.0);
  ticks_ += static_cast<std::int32_t>(std::max(1LL, static_cast<long long>(ticks)));
  return 0;
}

int TestClock::BeginIdleWaitUntil(std::int32_t tick) {
  if (tick > ticks_) ticks_ = tick;
  return 0;
}

void TestClock::AdvanceSeconds(double seconds) {
  // The fraction of a tick left over is carried, so many small steps add up to the same count
  // as one large one.
  const double exact = fraction_ + seconds * kTicksPerSecondExact;
  const long long whole = std::llround(exact);
  fraction_ = exact - static_cast<double>(whole);
  ticks_ += static_cast<std::int32_t>(whole);
}

DateTime TestClock::ReadNow() {
  // A tick is about 55 ms; the reading is taken half a tick late so that a time set to a whole
  // second reads back as that second.
  const long long half_ticks = 2LL * ticks_ + 1;
  const long long secs = FloorDiv(half_ticks * 86400, 2LL * kTicksPerDay);
  const long long days = FloorDiv(secs, 86400);
  const long long of_day = secs - days * 86400;
  DateTime d;
  CivilFromDays(DaysFromCivil(day_.year, day_.month, day_.day) + days, d);
  d.hour = static_cast<int>(of_day / 3600);
  d.minute = static_cast<int>(of_day / 60 % 60);
  d.second = static_cast<int>(of_day % 60);
  return d;
}

int WeekdayOf(int year, int month, int day) {
  DateTime d;
  CivilFromDays(DaysFromCivil(year, month, day), d);
  return d.weekday;
}

/*
 * Supplies the clock on POSIX: local wall time split into Windows-style fields, and a millisecond
 * tick count from the monotonic clock.
 */
#include "platform/clock.h"

#include <sys/time.h>
#include <time.h>

namespace qv::platform {

namespace {

class PosixClock final : public Clock {
 public:
  void GetLocalTime(SystemTime* time) override
  {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    // tm counts years from 1900 and months from 0, while these fields count from the year itself
    // and from 1, so tm_mon 0 becomes Month 1.
    time->Year = static_cast<uint16_t>(local.tm_year + 1900);
    time->Month = static_cast<uint16_t>(local.tm_mon + 1);
    time->DayOfWeek = static_cast<uint16_t>(local.tm_wday);
    time->Day = static_cast<uint16_t>(local.tm_mday);
    time->Hour = static_cast<uint16_t>(local.tm_hour);
    time->Minute = static_cast<uint16_t>(local.tm_min);
    time->Second = static_cast<uint16_t>(local.tm_sec);
    // Milliseconds come from the same gettimeofday reading as the seconds, so the two agree.
    time->Milliseconds = static_cast<uint16_t>(now.tv_usec / 1000);
  }
  uint64_t GetTickCount64() override
  {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The monotonic clock does not jump when the wall clock is set; seconds and nanoseconds both
    // fold into milliseconds.
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  }
};

}  // namespace

Clock& SystemClock()
{
  static PosixClock clock;
  return clock;
}

}  // namespace qv::platform

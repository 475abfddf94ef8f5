// The local wall-clock time, shaped like GetLocalTime, and the milliseconds
// since start-up that time-outs are measured in, shaped like GetTickCount64.
// Real on both systems; tests install a clock of their own.
#pragma once
#include <cstdint>

namespace qv::platform {

// SYSTEMTIME
struct SystemTime {
  uint16_t Year;
  uint16_t Month;      // 1 to 12
  uint16_t DayOfWeek;  // 0 = Sunday
  uint16_t Day;
  uint16_t Hour;
  uint16_t Minute;
  uint16_t Second;
  uint16_t Milliseconds;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // GetLocalTime
  virtual void GetLocalTime(SystemTime* time) = 0;
  // GetTickCount64: a steady count of milliseconds, never set back.
  virtual uint64_t GetTickCount64() = 0;
};

// The clock in use (see platform/platform.h).
Clock& TheClock();

}  // namespace qv::platform

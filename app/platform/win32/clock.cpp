/*
 * Provides the Windows Clock: one static Win32Clock that reads the local time with ::GetLocalTime
 * and copies it field by field into SystemTime. The tick count is passed straight through from
 * ::GetTickCount64.
 */
#include "platform/clock.h"

#include <windows.h>

namespace qv::platform {

namespace {

// Only the size is checked here; the copy below names each field, so the field order does not
// matter.
static_assert(sizeof(SystemTime) == sizeof(SYSTEMTIME), "SYSTEMTIME layout");

class Win32Clock final : public Clock {
 public:
  void GetLocalTime(SystemTime* time) override
  {
    SYSTEMTIME st;
    ::GetLocalTime(&st);
    time->Year = st.wYear;
    time->Month = st.wMonth;
    time->DayOfWeek = st.wDayOfWeek;
    time->Day = st.wDay;
    time->Hour = st.wHour;
    time->Minute = st.wMinute;
    time->Second = st.wSecond;
    time->Milliseconds = st.wMilliseconds;
  }
  uint64_t GetTickCount64() override { return ::GetTickCount64(); }
};

}  // namespace

Clock& SystemClock()
{
  static Win32Clock clock;
  return clock;
}

}  // namespace qv::platform

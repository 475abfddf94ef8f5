/*
 * Returns the clock a test installed, or the system's clock when none is installed.
 */
#include "platform/clock.h"

namespace qv::platform {

Clock& SystemClock();  // per operating system

namespace {
Clock* gInstalled = nullptr;
}

Clock& TheClock()
{
  return gInstalled ? *gInstalled : SystemClock();
}

void InstallClock(Clock* clock)
{
  gInstalled = clock;
}

}  // namespace qv::platform

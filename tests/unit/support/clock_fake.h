// A clock that shows the time a test sets. Installed for its lifetime.
#pragma once
#include "platform/clock.h"
#include "platform/platform.h"

namespace qv::test {

class FixedClock final : public platform::Clock {
 public:
  FixedClock() { platform::ThePlatform().Clock = this; }
  ~FixedClock() override { platform::ThePlatform().Clock = nullptr; }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

  void Set(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second)
  {
    now = platform::SystemTime{year, month, 0, day, hour, minute, second, 0};
  }
  void GetLocalTime(platform::SystemTime* time) override { *time = now; }

  platform::SystemTime now{2026, 1, 4, 1, 0, 0, 0, 0};
};

}  // namespace qv::test

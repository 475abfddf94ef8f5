// A clock that shows the time a test sets. Installed for its lifetime. Its
// tick count stands still until the test (or a fake it drives) moves it on.
#pragma once
#include <atomic>
#include <cstdint>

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
  uint64_t GetTickCount64() override { return ticks.load(); }
  void Advance(uint64_t ms) { ticks += ms; }

  platform::SystemTime now{2026, 1, 4, 1, 0, 0, 0, 0};
  std::atomic<uint64_t> ticks{1000};
};

}  // namespace qv::test

/*
 * Wraps the per-system decimal-separator call as the system Locale, one static instance that lives
 * for the rest of the program.
 */
#include "platform/locale.h"

namespace qv::platform {

std::string SysDecimalSeparator();

namespace {
class SystemLocaleCalls final : public Locale {
 public:
  std::string DecimalSeparator() override { return SysDecimalSeparator(); }
};
}  // namespace

Locale& SystemLocale()
{
  static SystemLocaleCalls system;
  return system;
}

}  // namespace qv::platform

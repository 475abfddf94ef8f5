#include "platform/locale.h"

#include <atomic>

namespace qv::platform {

std::string SysDecimalSeparator();

namespace {
std::atomic<Locale*> gInstalled{nullptr};

class SystemLocale final : public Locale {
 public:
  std::string DecimalSeparator() override { return SysDecimalSeparator(); }
};
}  // namespace

Locale& TheLocale()
{
  static SystemLocale system;
  Locale* installed = gInstalled.load(std::memory_order_acquire);
  return installed ? *installed : system;
}

void InstallLocale(Locale* locale)
{
  gInstalled.store(locale, std::memory_order_release);
}

}  // namespace qv::platform

// The user's regional settings that the program's texts follow.
#pragma once
#include <string>

namespace qv::platform {

class Locale {
 public:
  virtual ~Locale() = default;
  // The decimal separator of the user's number format (LOCALE_SDECIMAL).
  virtual std::string DecimalSeparator() = 0;
};

// The settings in use: the system's, or the ones a test installed.
Locale& TheLocale();
// nullptr restores the system's.
void InstallLocale(Locale* locale);

}  // namespace qv::platform

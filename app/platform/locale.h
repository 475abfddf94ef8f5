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

// The settings in use (see platform/platform.h).
Locale& TheLocale();

}  // namespace qv::platform

/*
 * Reads the user's decimal separator and falls back to "." when the call fails or gives only a
 * terminator.
 */
#include <windows.h>

#include <string>

namespace qv::platform {

std::string SysDecimalSeparator()
{
  char text[8] = {};
  const int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, text, sizeof text);
  if (n <= 1) return ".";
  return std::string(text);
}

}  // namespace qv::platform

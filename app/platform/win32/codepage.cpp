/*
 * Provides the Windows CodePage, which forwards both conversions to MultiByteToWideChar and
 * WideCharToMultiByte with the caller's arguments unchanged and returns the system's count, 0 on
 * failure.
 */
#include "platform/codepage.h"

#include <windows.h>

namespace qv::platform {

namespace {
class Win32CodePage final : public CodePage {
 public:
  int32_t MultiByteToWide(uint32_t codePage, uint32_t flags, const char* src, int32_t srcLen, char16_t* dst,
                          int32_t dstUnits) override
  {
    // On Windows, char16_t and wchar_t are both 16-bit UTF-16 units, so the buffer is
    // reinterpreted rather than copied.
    return MultiByteToWideChar(codePage, flags, src, srcLen, reinterpret_cast<wchar_t*>(dst), dstUnits);
  }
  int32_t WideToMultiByte(uint32_t codePage, uint32_t flags, const char16_t* src, int32_t srcUnits, char* dst,
                          int32_t dstBytes) override
  {
    // The default-character arguments are null, so the system's replacement character is used and
    // nothing reports whether it was needed.
    return WideCharToMultiByte(codePage, flags, reinterpret_cast<const wchar_t*>(src), srcUnits, dst, dstBytes,
                               nullptr, nullptr);
  }
};
}  // namespace

CodePage& SystemCodePage()
{
  static Win32CodePage codePage;
  return codePage;
}

}  // namespace qv::platform

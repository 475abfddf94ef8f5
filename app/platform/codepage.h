// Code-page conversion, shaped like MultiByteToWideChar / WideCharToMultiByte.
// Counts are in bytes on the multi-byte side and UTF-16 units on the wide
// side. As with the Win32 calls, a destination size of 0 asks for the size
// needed, and 0 comes back on failure (a destination that is too small, an
// empty or invalid source, a code page the implementation does not know).
// Windows uses the system's conversion; native builds treat the ANSI code
// page as Windows-1252 so that results are the same on every machine.
#pragma once
#include <cstdint>

namespace qv::platform {

inline constexpr uint32_t kCpAcp = 0;       // CP_ACP
inline constexpr uint32_t kCpUtf8 = 65001;  // CP_UTF8

class CodePage {
 public:
  virtual ~CodePage() = default;
  // MultiByteToWideChar; srcLen -1 means "up to and including the NUL".
  virtual int32_t MultiByteToWide(uint32_t codePage, uint32_t flags, const char* src, int32_t srcLen, char16_t* dst,
                                  int32_t dstUnits) = 0;
  // WideCharToMultiByte without a default character; srcUnits -1 likewise.
  virtual int32_t WideToMultiByte(uint32_t codePage, uint32_t flags, const char16_t* src, int32_t srcUnits, char* dst,
                                  int32_t dstBytes) = 0;
};

// The conversion in use (see platform/platform.h).
CodePage& TheCodePage();

}  // namespace qv::platform

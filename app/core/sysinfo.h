// Facts about this program and about Windows, gathered once at start-up on
// the main thread before any worker starts; only read afterwards.
#pragma once
#include <cstdint>
#include <string>

namespace qv {

extern std::string gAppPath;     // program folder, trailing backslash
extern std::string gAppVersion;  // ProductVersion of the program's own version resource
extern std::string gWinDir;      // Windows folder, no trailing separator
extern int32_t gOSBits;          // 32, 64, or 0 when it cannot be told
extern std::string gUser32Ver;   // FileVersion of system32\user32.dll
extern std::string gKernel32Ver;
extern std::string gUser64Ver;   // FileVersion of SysWOW64\user32.dll
extern std::string gKernel64Ver;
extern char gOSProductName[2048];  // NUL-terminated
extern char gOSServicePack[2048];  // NUL-terminated

// Fills every global above except gAppPath and gAppVersion.
void CollectSystemInfo();

// Bitness of a Windows executable from its headers.
bool GetPeFileBits(const char* path, int32_t& bits);

// The twelve standard strings of a file's version resource, in this order.
enum VersionKey {
  kVerComments,
  kVerInternalName,
  kVerProductName,
  kVerCompanyName,
  kVerLegalCopyright,
  kVerProductVersion,
  kVerFileDescription,
  kVerLegalTrademarks,
  kVerPrivateBuild,
  kVerFileVersion,
  kVerOriginalFilename,
  kVerSpecialBuild,
  kVerKeyCount
};
// An output whose key is not found keeps the value the caller gave it.
bool GetFileVersionStrings(const char* path, std::string (&values)[kVerKeyCount]);

}  // namespace qv

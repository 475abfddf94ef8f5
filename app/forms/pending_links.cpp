// Temporary stand-ins for routines whose units are not merged yet (system
// facts, firmware table, buffer search). Delete when they arrive.
#include <cstring>
#include <string>

#include "core/smbios.h"
#include "core/strtools.h"
#include "core/sysinfo.h"
#include "platform/registry.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qv {

std::string gAppPath;
std::string gAppVersion;
std::string gWinDir;
// Stays 0 until CollectSystemInfo runs in a Windows build, which sets it to 32 or 64.
int32_t gOSBits = 0;
std::string gUser32Ver;
std::string gKernel32Ver;
std::string gUser64Ver;
std::string gKernel64Ver;
// Filled by CollectSystemInfo. It is left all zeros when the registry key cannot be opened.
char gOSProductName[2048];
char gOSServicePack[2048];

namespace {
// Reads one string value of the Windows NT CurrentVersion key into dest. The buffer is zeroed
// first and the last byte is kept out of the read, so dest ends in a NUL.
void ReadWindowsText(const char* name, char (&dest)[2048])
{
  std::memset(dest, 0, sizeof(dest));
  auto& reg = platform::TheRegistry();
  platform::RegKey key = 0;
  if (reg.OpenKey(platform::kHKeyLocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", platform::kKeyRead,
                  &key) != 0) {
    return;
  }
  uint32_t type = 0, size = sizeof(dest) - 1;
  reg.QueryValue(key, name, &type, reinterpret_cast<uint8_t*>(dest), &size);
  reg.CloseKey(key);
}
}  // namespace

void CollectSystemInfo()
{
  ReadWindowsText("ProductName", gOSProductName);
  ReadWindowsText("CSDVersion", gOSServicePack);
#ifdef _WIN32
  BOOL wow = FALSE;
  IsWow64Process(GetCurrentProcess(), &wow);
  // 64 for a 64-bit build or for a 32-bit build running under WOW64, otherwise 32.
  gOSBits = (sizeof(void*) == 8 || wow) ? 64 : 32;
#endif
}

// Only values[kVerProductVersion] is filled. The function returns true once the version resource
// is read, even if that entry is missing, and in that case the entry is left unchanged.
bool GetFileVersionStrings(const char* path, std::string (&values)[kVerKeyCount])
{
#ifdef _WIN32
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(path, &handle);
  if (size == 0) return false;
  std::string data(size, '\0');
  if (!GetFileVersionInfoA(path, 0, size, data.data())) return false;
  char* value = nullptr;
  UINT len = 0;
  if (VerQueryValueA(data.data(), "\\StringFileInfo\\040904B0\\ProductVersion", reinterpret_cast<void**>(&value),
                     &len) &&
      value) {
    // strnlen keeps the copy within the length that VerQueryValueA reported.
    values[kVerProductVersion] = std::string(value, strnlen(value, len));
  }
  return true;
#else
  (void)path;
  (void)values;
  return false;
#endif
}

bool ReadSmbiosTables(TSmbiosInfo&)
{
  return false;
}

TStringList SmbiosFirmwareText(const TSmbiosInfo&)
{
  return {};
}

// pos is read as the number of pattern bytes to compare and, on a match, is overwritten with the
// match's offset. For example, buf "abXcd" (len 5), pattern "xc", pos 2 and kMatchNoCase give pos
// 2. A pos of 0 or less matches nothing.
bool FindInBuf(const char* buf, int32_t len, const char* pattern, int32_t& pos, int32_t mode)
{
  int32_t n = pos;
  // Only ASCII A to Z are folded, and only in kMatchNoCase mode.
  auto fold = [mode](char c) { return (mode == kMatchNoCase && c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
  for (int32_t i = 0; n > 0 && i + n <= len; ++i) {
    int32_t k = 0;
    while (k < n && fold(buf[i + k]) == fold(pattern[k])) ++k;
    if (k == n) {
      pos = i;
      return true;
    }
  }
  return false;
}

}  // namespace qv

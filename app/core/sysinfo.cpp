/*
 * Gathers facts about the running Windows into the globals declared in the header.
 * CollectSystemInfo fills them in a fixed order, using GetPeFileBits for bitness,
 * GetFileVersionStrings for DLL versions and QueryRegText for registry texts. Each global is reset
 * before it is filled, so a step that fails leaves its global empty or zero rather than stale.
 */
#include "core/sysinfo.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/systools.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "platform/shellfolders.h"
#include "platform/versioninfo.h"

namespace qv {

std::string gAppPath;
std::string gAppVersion;
std::string gWinDir;
int32_t gOSBits = 0;
std::string gUser32Ver;
std::string gKernel32Ver;
std::string gUser64Ver;
std::string gKernel64Ver;
char gOSProductName[2048];
char gOSServicePack[2048];

namespace {

constexpr uint32_t kVersionBlockSize = 40960;
constexpr uint32_t kVersionValueSize = 10240;
constexpr uint32_t kRegTextQuerySize = 2047;

// Indexed by VersionKey, so the order here must match the enum; entry k fills values[k].
const char* const kVersionKeys[kVerKeyCount] = {
    "Comments",        "InternalName", "ProductName",     "CompanyName",
    "LegalCopyright",  "ProductVersion", "FileDescription", "LegalTrademarks",
    "PrivateBuild",    "FileVersion",  "OriginalFilename", "SpecialBuild",
};

// Reads little-endian fields byte by byte, so the result does not depend on host byte order or
// alignment.
uint16_t Le16(const uint8_t* p)
{
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Le32(const uint8_t* p)
{
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// A registry text value into a 2,048-byte global: at most 2,047 bytes, up to
// the value's first NUL. The value's type is not looked at.
void QueryRegText(platform::RegKey key, const char* name, char (&dest)[2048])
{
  // One byte beyond the queried size stays zero, and with size capped at 2,047 the terminator
  // written at dest[n] lands at index 2,047 at most.
  uint8_t buffer[kRegTextQuerySize + 1] = {};
  uint32_t size = kRegTextQuerySize;
  uint32_t type = 0;
  if (platform::TheRegistry().QueryValue(key, name, &type, buffer, &size) != platform::kErrorSuccess || size == 0)
    return;
  if (size > kRegTextQuerySize)
    size = kRegTextQuerySize;
  // Copying stops at the first NUL or the reported size, whichever comes first.
  uint32_t n = 0;
  while (n < size && buffer[n] != 0) {
    dest[n] = static_cast<char>(buffer[n]);
    ++n;
  }
  dest[n] = '\0';
}

}  // namespace

void CollectSystemInfo()
{
  char winDir[2049] = {};
  platform::TheShellFolders().GetSpecialFolderPath(platform::kCsidlWindows, winDir);
  gWinDir = winDir;

  gOSBits = 0;
  int32_t bits = 0;
  // The bitness of explorer.exe in the Windows folder is what gOSBits reports.
  if (GetPeFileBits((gWinDir + "\\explorer.exe").c_str(), bits))
    gOSBits = bits;

  struct {
    const char* file;
    std::string* version;
  } const files[] = {
      {"\\system32\\user32.dll", &gUser32Ver},
      {"\\system32\\kernel32.dll", &gKernel32Ver},
      {"\\SysWOW64\\user32.dll", &gUser64Ver},
      {"\\SysWOW64\\kernel32.dll", &gKernel64Ver},
  };
  for (const auto& f : files) {
    f.version->clear();
    std::string values[kVerKeyCount];
    // Only the FileVersion string of each DLL is kept; the other eleven strings are discarded.
    if (GetFileVersionStrings((gWinDir + f.file).c_str(), values))
      *f.version = values[kVerFileVersion];
  }

  std::memset(gOSProductName, 0, sizeof gOSProductName);
  std::memset(gOSServicePack, 0, sizeof gOSServicePack);
  platform::RegKey key = 0;
  // When the key cannot be opened, both texts stay all-zero, that is, empty.
  if (!OpenRegKeyRead(platform::kHKeyLocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", key))
    return;
  QueryRegText(key, "ProductName", gOSProductName);
  QueryRegText(key, "CSDVersion", gOSServicePack);
  platform::TheRegistry().CloseKey(key);
}

bool GetPeFileBits(const char* path, int32_t& bits)
{
  bits = 0;
  platform::File file = platform::File::OpenRead(path);
  if (!file.IsOpen())
    return false;
  const int64_t fullSize = file.Size();
  if (fullSize < 0)
    return false;
  const uint32_t size = static_cast<uint32_t>(fullSize);  // low 32 bits
  // A file must be larger than the 64-byte DOS header before e_lfanew at offset 0x3C can be read.
  if (size <= 64)
    return false;

  uint8_t dos[64] = {};
  if (file.Read(dos, sizeof dos) != static_cast<int64_t>(sizeof dos))
    return false;
  const uint32_t lfanew = Le32(dos + 0x3C);

  // NT headers as the build's own width declares them: signature, file
  // header and the optional header of this width.
  constexpr uint32_t kNtHeadersSize = sizeof(void*) == 8 ? 264 : 248;
  // In 64 bits so that a huge e_lfanew cannot wrap round and pass.
  if (static_cast<uint64_t>(lfanew) + kNtHeadersSize >= size)
    return false;
  uint8_t nt[kNtHeadersSize] = {};
  if (!file.Seek(lfanew) || file.Read(nt, kNtHeadersSize) != static_cast<int64_t>(kNtHeadersSize))
    return false;

  // Checks "MZ" in the DOS header and "PE\0\0" at e_lfanew.
  if (Le16(dos) != 0x5A4D || Le32(nt) != 0x4550)
    return false;
  // The file header starts 4 bytes in and holds this field 16 bytes further on. 0xE0 (224) is the
  // PE32 optional header and 0xF0 (240) the PE32+ one, giving 4 + 20 + 224 = 248 and 4 + 20 + 240
  // = 264.
  switch (Le16(nt + 4 + 16)) {  // SizeOfOptionalHeader
    case 0xE0:
      bits = 32;
      return true;
    case 0xF0:
      bits = 64;
      return true;
    default:
      return false;
  }
}

bool GetFileVersionStrings(const char* path, std::string (&values)[kVerKeyCount])
{
  platform::VersionInfo& vi = platform::TheVersionInfo();
  std::vector<uint8_t> block(kVersionBlockSize, 0);
  if (!vi.ReadBlock(path, kVersionBlockSize, block.data()))
    return false;

  const uint8_t* value = nullptr;
  uint32_t length = 0;
  if (!vi.QueryValue(block.data(), "\\VarFileInfo\\Translation", &value, &length) || !value || length < 4)
    return false;
  // The first translation only.
  const unsigned language = Le16(value);
  // Example: language 0x0409 and code page 0x04B0 build the path "\StringFileInfo\040904B0\<key>".
  const unsigned codePage = Le16(value + 2);

  bool found = false;
  std::vector<char> text(kVersionValueSize);
  for (int k = 0; k < kVerKeyCount; ++k) {
    char subBlock[256] = {};
    std::snprintf(subBlock, sizeof subBlock, "\\StringFileInfo\\%04X%04X\\%s", language, codePage, kVersionKeys[k]);
    value = nullptr;
    length = 0;
    if (!vi.QueryValue(block.data(), subBlock, &value, &length) || !value || length == 0)
      continue;
    // A value of kVersionValueSize bytes or more is not copied, so values[k] becomes empty yet
    // still counts as found. Otherwise the copy ends at its first NUL.
    std::fill(text.begin(), text.end(), '\0');
    if (length < kVersionValueSize)
      std::memcpy(text.data(), value, length);
    values[k] = text.data();
    found = true;
  }
  // True if at least one key was found; any key not found keeps the value the caller passed in.
  return found;
}

}  // namespace qv

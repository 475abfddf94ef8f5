// Folder search and file copy, shaped like FindFirstFileA / FindNextFileA /
// FindClose and CopyFileA. Results are Win32 error codes (0 = success). Real
// on both systems, so that folder copies are tested natively on real files;
// tests may install a fake to make single calls fail.
#pragma once
#include <cstdint>

#include "platform/registry.h"  // kErrorSuccess and the other shared codes

namespace qv::platform {

// HANDLE of a search; kInvalidFindHandle is INVALID_HANDLE_VALUE.
using FindHandle = std::uintptr_t;
inline constexpr FindHandle kInvalidFindHandle = ~FindHandle(0);

inline constexpr uint32_t kFileAttributeDirectory = 0x10;

inline constexpr long kErrorPathNotFound = 3;
inline constexpr long kErrorNoMoreFiles = 18;
inline constexpr long kErrorFileExists = 80;

// The part of WIN32_FIND_DATAA the program reads.
struct FindData {
  uint32_t Attributes;
  char FileName[260];  // NUL-terminated
};

class Folders {
 public:
  virtual ~Folders() = default;
  // FindFirstFileA: the pattern is a folder, a separator and a name mask
  // ("*.*" matches every name). On success the search is open and data holds
  // the first entry; "." and ".." are listed like any other folder.
  virtual long FindFirst(const char* pattern, FindHandle* search, FindData* data) = 0;
  // FindNextFileA; kErrorNoMoreFiles after the last entry.
  virtual long FindNext(FindHandle search, FindData* data) = 0;
  // FindClose
  virtual long FindClose(FindHandle search) = 0;
  // CopyFileA
  virtual long Copy(const char* source, const char* target, bool failIfExists) = 0;
};

// The folder calls in use (see platform/platform.h).
Folders& TheFolders();

}  // namespace qv::platform

// Folder search, file copy and file attributes, shaped like FindFirstFileA /
// FindNextFileA / FindClose, CopyFileA and Get/SetFileAttributesA. Results
// are Win32 error codes (0 = success). Real on both systems, so that folder
// copies are tested natively on real files (the Linux side shows a symbolic
// link as a reparse point and a file without write permission as read-only);
// tests may install a fake to make single calls fail.
#pragma once
#include <cstdint>

#include "platform/registry.h"  // kErrorSuccess and the other shared codes

namespace qv::platform {

// HANDLE of a search; kInvalidFindHandle is INVALID_HANDLE_VALUE.
using FindHandle = std::uintptr_t;
inline constexpr FindHandle kInvalidFindHandle = ~FindHandle(0);

inline constexpr uint32_t kFileAttributeReadOnly = 0x1;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeNormal = 0x80;
// A link, junction or mount point.
inline constexpr uint32_t kFileAttributeReparsePoint = 0x400;
// INVALID_FILE_ATTRIBUTES
inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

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
  // CopyFileA: the copy takes the source's attributes; an existing target
  // that is read-only is not overwritten (5).
  virtual long Copy(const char* source, const char* target, bool failIfExists) = 0;
  // GetFileAttributesA of the entry itself (a link is not followed);
  // kInvalidFileAttributes when there is none.
  virtual uint32_t GetAttributes(const char* path) = 0;
  // SetFileAttributesA; only the read-only attribute matters here.
  virtual long SetAttributes(const char* path, uint32_t attributes) = 0;
};

// The folder calls in use (see platform/platform.h).
Folders& TheFolders();

}  // namespace qv::platform

/*
 * Gives the program one process-wide Folders object for file searches, copies and attributes. It
 * passes each call to the ANSI Win32 function and turns failures into the system error code. The
 * static_asserts keep the shared FindData buffer and the attribute constants in step with the
 * Win32 ones, so values pass through without conversion.
 */
#include "platform/folders.h"

#include <windows.h>

#include <cstring>

namespace qv::platform {

namespace {

static_assert(sizeof(FindData::FileName) == sizeof(WIN32_FIND_DATAA::cFileName), "file name size");
static_assert(kFileAttributeReadOnly == FILE_ATTRIBUTE_READONLY && kFileAttributeNormal == FILE_ATTRIBUTE_NORMAL &&
                  kFileAttributeReparsePoint == FILE_ATTRIBUTE_REPARSE_POINT &&
                  kInvalidFileAttributes == INVALID_FILE_ATTRIBUTES,
              "attribute values");

// The cast keeps the code as a signed 32-bit value, so a long of any width holds the same number.
long LastError()
{
  return static_cast<int32_t>(GetLastError());
}

void CopyData(const WIN32_FIND_DATAA& w, FindData* data)
{
  data->Attributes = w.dwFileAttributes;
  std::memcpy(data->FileName, w.cFileName, sizeof data->FileName);
  // The last byte is forced to 0, so FileName is always terminated.
  data->FileName[sizeof data->FileName - 1] = 0;
}

class Win32Folders final : public Folders {
 public:
  // On failure the handle is set to kInvalidFindHandle and data is left untouched. Only a
  // successful call needs a later FindClose.
  long FindFirst(const char* pattern, FindHandle* search, FindData* data) override
  {
    WIN32_FIND_DATAA w{};
    HANDLE h = FindFirstFileA(pattern, &w);
    if (h == INVALID_HANDLE_VALUE) {
      *search = kInvalidFindHandle;
      return LastError();
    }
    *search = reinterpret_cast<FindHandle>(h);
    CopyData(w, data);
    return kErrorSuccess;
  }
  long FindNext(FindHandle search, FindData* data) override
  {
    WIN32_FIND_DATAA w{};
    // The end of the listing comes back as the system's no-more-files error, not as success.
    if (!FindNextFileA(reinterpret_cast<HANDLE>(search), &w))
      return LastError();
    CopyData(w, data);
    return kErrorSuccess;
  }
  long FindClose(FindHandle search) override
  {
    return ::FindClose(reinterpret_cast<HANDLE>(search)) ? kErrorSuccess : LastError();
  }
  long Copy(const char* source, const char* target, bool failIfExists) override
  {
    return CopyFileA(source, target, failIfExists ? TRUE : FALSE) ? kErrorSuccess : LastError();
  }
  // Returns INVALID_FILE_ATTRIBUTES on failure, which the assert above makes equal to
  // kInvalidFileAttributes.
  uint32_t GetAttributes(const char* path) override { return GetFileAttributesA(path); }
  long SetAttributes(const char* path, uint32_t attributes) override
  {
    return SetFileAttributesA(path, attributes) ? kErrorSuccess : LastError();
  }
};

}  // namespace

Folders& SystemFolders()
{
  static Win32Folders folders;
  return folders;
}

}  // namespace qv::platform

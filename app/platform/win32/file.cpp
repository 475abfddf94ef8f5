#include "platform/file.h"

#include <windows.h>

namespace qv::platform {

namespace {
HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
intptr_t FromHandle(HANDLE h) { return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(h); }
}  // namespace

File File::OpenRead(const std::string& path)
{
  return File(FromHandle(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr)));
}

File File::CreateAlways(const std::string& path)
{
  return File(FromHandle(CreateFileA(path.c_str(), GENERIC_ALL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

File File::OpenAlways(const std::string& path)
{
  return File(FromHandle(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

int64_t File::Size() const
{
  LARGE_INTEGER size;
  if (!IsOpen() || !GetFileSizeEx(H(handle_), &size))
    return -1;
  return size.QuadPart;
}

bool File::Seek(uint64_t offset)
{
  LARGE_INTEGER pos;
  pos.QuadPart = static_cast<LONGLONG>(offset);
  return IsOpen() && SetFilePointerEx(H(handle_), pos, nullptr, FILE_BEGIN);
}

int64_t File::Read(void* buffer, uint32_t count)
{
  if (!IsOpen())
    return -1;
  auto* out = static_cast<char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    DWORD n = 0;
    if (!ReadFile(H(handle_), out + done, count - done, &n, nullptr))
      return -1;
    if (n == 0)
      break;
    done += n;
  }
  return done;
}

bool File::Write(const void* data, uint32_t count)
{
  if (!IsOpen())
    return false;
  auto* in = static_cast<const char*>(data);
  uint32_t done = 0;
  while (done < count) {
    DWORD n = 0;
    if (!WriteFile(H(handle_), in + done, count - done, &n, nullptr) || n == 0)
      return false;
    done += n;
  }
  return true;
}

void File::Close()
{
  if (IsOpen())
    CloseHandle(H(handle_));
  handle_ = kInvalid;
}

bool FileExists(const std::string& path)
{
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path)
{
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool MakeDirectory(const std::string& path)
{
  return CreateDirectoryA(path.c_str(), nullptr) != FALSE;
}

bool RemoveFile(const std::string& path)
{
  return DeleteFileA(path.c_str()) != FALSE;
}

}  // namespace qv::platform

/*
 * Wraps Win32 file handles for the platform layer and adds path helpers around them. Each File is
 * built from the raw handle a CreateFileA variant returns, stored as an integer, and a failed open
 * becomes -1. Size, Seek, Read, SystemWrite and Flush all check IsOpen first and report failure
 * instead of calling the system. Close releases the handle and marks the File invalid. The free
 * functions answer single questions about a path: whether it exists, whether it is a link, and
 * where a temporary copy may go.
 */
#include "platform/file.h"

#include <windows.h>

#include <atomic>

namespace qv::platform {

namespace {
HANDLE H(intptr_t h)
{
  return reinterpret_cast<HANDLE>(h);
}
// Maps INVALID_HANDLE_VALUE to -1, so every failed CreateFileA gives a File holding -1; any other
// handle keeps its bits.
intptr_t FromHandle(HANDLE h)
{
  return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(h);
}
}  // namespace

File File::OpenRead(const std::string& path, bool* missing)
{
  const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (missing) {
    // GetLastError is read only after a failed open; a successful open reports not missing. A
    // missing folder on the way counts as missing, like a missing file.
    const DWORD error = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    *missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  return File(FromHandle(h));
}

File File::CreateAlways(const std::string& path)
{
  // Truncates or creates the file, and lets other openers read and write it meanwhile.
  return File(FromHandle(CreateFileA(path.c_str(), GENERIC_ALL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

File File::CreateNew(const std::string& path, bool* exists)
{
  // Share mode 0 keeps anyone else from opening the file while it is held. *exists tells a name
  // clash apart from other failures.
  const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (exists) {
    const DWORD error = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    *exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
  }
  return File(FromHandle(h));
}

File File::OpenAlways(const std::string& path)
{
  // Opens the file if it is there and creates it empty if not.
  return File(FromHandle(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

int64_t File::Size() const
{
  LARGE_INTEGER size;
  // Returns -1 on a closed file or a failed query, so callers must not read -1 as a length.
  if (!IsOpen() || !GetFileSizeEx(H(handle_), &size))
    return -1;
  return size.QuadPart;
}

// The offset is counted from the start of the file. Values above the LONGLONG range become
// negative once cast.
bool File::Seek(uint64_t offset)
{
  LARGE_INTEGER pos;
  pos.QuadPart = static_cast<LONGLONG>(offset);
  return IsOpen() && SetFilePointerEx(H(handle_), pos, nullptr, FILE_BEGIN);
}

// Repeats ReadFile until count bytes arrive or a read returns 0 at end of file. It returns the
// bytes read, or -1 on error. Example: with count 100 and 60 bytes left, the first read gives 60
// and the second gives 0, so the result is 60.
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

bool File::SystemWrite(const void* data, uint32_t count)
{
  if (!IsOpen())
    return false;
  auto* in = static_cast<const char*>(data);
  uint32_t done = 0;
  while (done < count) {
    DWORD n = 0;
    // A write that moves 0 bytes counts as failure, so the loop cannot spin forever. A false
    // result may follow a partial write.
    if (!WriteFile(H(handle_), in + done, count - done, &n, nullptr) || n == 0)
      return false;
    done += n;
  }
  return true;
}

bool File::Flush()
{
  return IsOpen() && FlushFileBuffers(H(handle_));
}

// The handle is marked invalid even when CloseHandle fails, so a second Close returns true and
// does not close again.
bool File::Close()
{
  bool ok = true;
  if (IsOpen())
    ok = CloseHandle(H(handle_)) != FALSE;
  handle_ = kInvalid;
  return ok;
}

bool FileExists(const std::string& path)
{
  DWORD a = GetFileAttributesA(path.c_str());
  // A directory with the given name answers false here.
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// The path of an entry after every link on the way, "" when it cannot be
// opened.
std::string FinalPath(const std::string& path)
{
  const HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return std::string();
  char buffer[MAX_PATH * 4];
  const DWORD n = GetFinalPathNameByHandleA(h, buffer, sizeof buffer, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(h);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

}  // namespace

// True for a reparse point, and for an entry whose resolved path differs from its folder's
// resolved path plus its name. Example: for "C:\d\f", parent "C:\d" is resolved and "\f" is
// appended. Then both are compared without regard to case.
bool IsLinkAt(const std::string& path)
{
  const DWORD a = GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES)
    return false;
  if (a & FILE_ATTRIBUTE_REPARSE_POINT)
    return true;
  // A link the system shows as what it leads to: the entry, opened, is not
  // the one of that name in its folder (links above both count alike).
  const size_t cut = path.find_last_of("\\/");
  // No separator, or a trailing one as in "C:\d\", gives false before any open is tried.
  if (cut == std::string::npos || cut + 1 >= path.size())
    return false;
  // A path like "\f" cuts at 0, so the parent becomes the root "\" and not an empty string.
  std::string parent = path.substr(0, cut == 0 ? 1 : cut);
  if (parent.size() == 2 && parent[1] == ':')
    parent += '\\';  // "C:" alone is the drive's current folder
  const std::string entry = FinalPath(path);
  std::string folder = FinalPath(parent);
  if (entry.empty() || folder.empty())
    return true;  // there, but not where it can be looked at
  if (folder.back() != '\\')
    folder += '\\';
  return lstrcmpiA(entry.c_str(), (folder + path.substr(cut + 1)).c_str()) != 0;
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

bool MoveFileReplace(const std::string& from, const std::string& to)
{
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

// Builds the name from the path, the process id and a call counter. Example: "a.bin" in process
// 1234 on its first call gives "a.bin.1234-0.tmp". Names stay distinct within a process until the
// 32-bit counter wraps.
std::string TempPathBeside(const std::string& path)
{
  static std::atomic<uint32_t> counter{0};
  return path + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++) + ".tmp";
}

}  // namespace qv::platform

/*
 * Implements File and the path helpers on POSIX, with a file descriptor stored in the handle field
 * and -1 when closed. The Windows creation modes become open flags: OPEN_EXISTING is plain
 * O_RDONLY, CREATE_ALWAYS is O_CREAT|O_TRUNC, CREATE_NEW is O_CREAT|O_EXCL with O_NOFOLLOW, and
 * OPEN_ALWAYS is O_CREAT alone. Windows sharing modes have no counterpart here. Every descriptor
 * is opened close-on-exec, so child processes do not inherit it.
 */
#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace qv::platform {

File File::OpenRead(const std::string& path, bool* missing)
{
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Set from this open's errno only: ENOENT covers both a missing file and a missing folder on the
  // path, while EACCES and other errors leave it false.
  if (missing)
    *missing = fd < 0 && errno == ENOENT;
  return File(fd < 0 ? kInvalid : fd);
}

File File::CreateAlways(const std::string& path)
{
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return File(fd < 0 ? kInvalid : fd);
}

File File::CreateNew(const std::string& path, bool* exists)
{
  // With O_CREAT, O_EXCL fails with EEXIST on any existing name, a dangling symbolic link
  // included.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (exists)
    *exists = fd < 0 && errno == EEXIST;
  return File(fd < 0 ? kInvalid : fd);
}

File File::OpenAlways(const std::string& path)
{
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  return File(fd < 0 ? kInvalid : fd);
}

int64_t File::Size() const
{
  struct stat st;
  if (!IsOpen() || ::fstat(static_cast<int>(handle_), &st) != 0)
    return -1;
  return st.st_size;
}

bool File::Seek(uint64_t offset)
{
  // lseek returns -1 on failure and the new offset otherwise.
  return IsOpen() && ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

int64_t File::Read(void* buffer, uint32_t count)
{
  if (!IsOpen())
    return -1;
  auto* out = static_cast<char*>(buffer);
  uint32_t done = 0;
  // read may return fewer bytes than asked, so the loop goes on until count bytes arrive or the
  // end is reached. A short result therefore means the end of the file.
  while (done < count) {
    ssize_t n = ::read(static_cast<int>(handle_), out + done, count - done);
    if (n < 0)
      return -1;
    if (n == 0)
      break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

bool File::SystemWrite(const void* data, uint32_t count)
{
  if (!IsOpen())
    return false;
  auto* in = static_cast<const char*>(data);
  uint32_t done = 0;
  // write may be partial, so the loop writes the rest. A return of 0 also counts as failure, so a
  // write that takes nothing cannot spin the loop forever.
  while (done < count) {
    ssize_t n = ::write(static_cast<int>(handle_), in + done, count - done);
    if (n <= 0)
      return false;
    done += static_cast<uint32_t>(n);
  }
  return true;
}

bool File::Flush()
{
  return IsOpen() && ::fsync(static_cast<int>(handle_)) == 0;
}

bool File::Close()
{
  bool ok = true;
  if (IsOpen())
    ok = ::close(static_cast<int>(handle_)) == 0;
  // The handle is dropped even when close fails, so the destructor does not close it a second
  // time.
  handle_ = kInvalid;
  return ok;
}

bool FileExists(const std::string& path)
{
  struct stat st;
  // stat follows links, so a link to a file counts as a file and a dangling link as nothing.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsLinkAt(const std::string& path)
{
  struct stat st;
  // lstat looks at the entry itself: only a symbolic link counts, and a missing entry gives false.
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool DirectoryExists(const std::string& path)
{
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirectory(const std::string& path)
{
  // mkdir fails with EEXIST on an existing folder, and the umask narrows the mode.
  return ::mkdir(path.c_str(), 0755) == 0;
}

bool RemoveFile(const std::string& path)
{
  return ::unlink(path.c_str()) == 0;
}

bool MoveFileReplace(const std::string& from, const std::string& to)
{
  if (::rename(from.c_str(), to.c_str()) != 0)
    return false;
  // The new name itself reaches the disk with its folder.
  const size_t slash = to.rfind('/');
  // "/a/b" gives "/a", "/b" gives "/", and "b" gives ".".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failing to open or sync the folder does not undo the rename, so the result is still true.
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return true;
}

std::string TempPathBeside(const std::string& path)
{
  static std::atomic<uint32_t> counter{0};
  // The process id keeps names apart across processes, and the counter keeps them apart across
  // calls: "x" becomes "x.<pid>-0.tmp", then "x.<pid>-1.tmp".
  return path + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
}

}  // namespace qv::platform

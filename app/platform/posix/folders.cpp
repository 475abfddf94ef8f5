/*
 * Carries out the Win32 folder calls on POSIX, so folder copies run on real files. Searches use
 * dirent, copies use open, read and write, and attributes use stat and chmod, with errno turned
 * into the Win32 codes that callers test. A search reads its whole folder at FindFirst into a heap
 * snapshot whose address serves as the handle. FindNext walks that snapshot and FindClose frees
 * it, so each successful FindFirst needs one FindClose.
 */
#include "platform/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace qv::platform {

namespace {

// The Win32 codes for access denied and for an invalid handle.
constexpr long kErrorAccessDenied = 5;
constexpr long kErrorInvalidHandle = 6;

// Only three errno values are told apart; every other one, such as EACCES or ENOSPC, becomes
// access denied.
long FromErrno(int e)
{
  switch (e) {
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EEXIST:
      return kErrorFileExists;
    default:
      return kErrorAccessDenied;
  }
}

// Attributes as Windows shows them: a symbolic link is a reparse point
// (with the folder attribute when it leads to a folder, as a junction has),
// and an entry its owner may not write is read-only.
uint32_t AttributesOf(const std::string& path)
{
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0)
    return kInvalidFileAttributes;
  uint32_t attributes = 0;
  // A link gets only the reparse bit, plus the folder bit when its target is a folder; its
  // permission bits are not read, so it is never read-only.
  if (S_ISLNK(st.st_mode)) {
    attributes |= kFileAttributeReparsePoint;
    struct stat target;
    if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
      attributes |= kFileAttributeDirectory;
  } else {
    if (S_ISDIR(st.st_mode))
      attributes |= kFileAttributeDirectory;
    // Only the owner's write bit counts: 0444 and 0555 are read-only, while 0644 is not.
    if ((st.st_mode & S_IWUSR) == 0)
      attributes |= kFileAttributeReadOnly;
  }
  // When no attribute applies, the result is NORMAL, as Windows reports for a plain file.
  return attributes != 0 ? attributes : kFileAttributeNormal;
}

// A search lists the whole folder when it starts, as a snapshot.
struct Search {
  std::vector<FindData> entries;
  size_t next = 0;
};

class PosixFolders final : public Folders {
 public:
  long FindFirst(const char* pattern, FindHandle* search, FindData* data) override
  {
    *search = kInvalidFindHandle;
    const std::string p = pattern;
    const size_t cut = p.find_last_of('/');
    const std::string folder = cut == std::string::npos ? "." : p.substr(0, cut + 1);
    const std::string mask = cut == std::string::npos ? p : p.substr(cut + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
      return errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound : FromErrno(errno);
    auto* s = new Search;
    while (dirent* e = ::readdir(dir)) {
      // "*" and "*.*" take every name, including names without a dot and "." and "..". Any other
      // mask goes through fnmatch with its shell rules.
      if (mask != "*.*" && mask != "*" && ::fnmatch(mask.c_str(), e->d_name, 0) != 0)
        continue;
      FindData d{};
      // At most 259 bytes are copied and the zeroed struct keeps the last byte, so the name is
      // always terminated; a longer name is cut short.
      std::strncpy(d.FileName, e->d_name, sizeof d.FileName - 1);
      d.Attributes = AttributesOf(folder + e->d_name);
      if (d.Attributes == kInvalidFileAttributes)
        d.Attributes = kFileAttributeNormal;  // gone since the listing
      s->entries.push_back(d);
    }
    ::closedir(dir);
    // When nothing matches, the result is file-not-found and no search is left open, so there is
    // nothing to close.
    if (s->entries.empty()) {
      delete s;
      return kErrorFileNotFound;
    }
    *data = s->entries[0];
    s->next = 1;
    *search = reinterpret_cast<FindHandle>(s);
    return kErrorSuccess;
  }
  long FindNext(FindHandle search, FindData* data) override
  {
    // 0 and the invalid value are refused; any other value is taken to be a FindFirst handle that
    // has not been closed yet.
    if (search == kInvalidFindHandle || search == 0)
      return kErrorInvalidHandle;
    auto* s = reinterpret_cast<Search*>(search);
    // Once the snapshot is used up, every further call gives no-more-files.
    if (s->next >= s->entries.size())
      return kErrorNoMoreFiles;
    *data = s->entries[s->next++];
    return kErrorSuccess;
  }
  long FindClose(FindHandle search) override
  {
    if (search == kInvalidFindHandle || search == 0)
      return kErrorInvalidHandle;
    delete reinterpret_cast<Search*>(search);
    return kErrorSuccess;
  }
  long Copy(const char* source, const char* target, bool failIfExists) override
  {
    // open follows links, so a link is copied as the content of its target.
    const int in = ::open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0)
      return FromErrno(errno);
    struct stat st;
    // A folder as the source is refused with access denied.
    if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(in);
      return kErrorAccessDenied;
    }
    // Permissions do not stop root; CopyFileA refuses a read-only target.
    const uint32_t existing = AttributesOf(target);
    // This is checked before opening, because root could write a read-only target anyway. With
    // failIfExists set, the O_EXCL open below refuses any existing target instead.
    if (!failIfExists && existing != kInvalidFileAttributes && (existing & kFileAttributeReadOnly) != 0) {
      ::close(in);
      return kErrorAccessDenied;
    }
    // O_EXCL makes an existing target fail with EEXIST, which becomes file-exists. O_TRUNC instead
    // reuses the target and keeps its mode, and a new file gets 0644 under the umask.
    const int out = ::open(target, O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC), 0644);
    if (out < 0) {
      const long rc = FromErrno(errno);
      ::close(in);
      return rc;
    }
    long rc = kErrorSuccess;
    char buf[65536];
    // Copies in 64 KiB blocks; a partial write goes on with the rest of its block, and a read
    // error's errno becomes the result.
    for (;;) {
      const ssize_t n = ::read(in, buf, sizeof buf);
      if (n < 0) {
        rc = FromErrno(errno);
        break;
      }
      if (n == 0)
        break;
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
        if (w <= 0) {
          // A failed or zero write, a full disk included, counts as access denied.
          rc = kErrorAccessDenied;
          break;
        }
        done += w;
      }
      if (rc != kErrorSuccess)
        break;
    }
    ::close(in);
    // The copy keeps the source's read-only state, as CopyFileA does.
    if (rc == kErrorSuccess && (st.st_mode & S_IWUSR) == 0)
      ::fchmod(out, st.st_mode & 0555);
    // A failing close is reported only when nothing failed before it, so the first error is the
    // one returned.
    if (::close(out) != 0 && rc == kErrorSuccess)
      rc = kErrorAccessDenied;
    return rc;
  }
  uint32_t GetAttributes(const char* path) override { return AttributesOf(path); }
  long SetAttributes(const char* path, uint32_t attributes) override
  {
    struct stat st;
    if (::lstat(path, &st) != 0)
      return FromErrno(errno);
    // Setting read-only clears every write bit, so 0664 gives 0444. Clearing it adds back only the
    // owner's bit, so 0444 gives 0644. Other attribute bits are ignored.
    const mode_t mode = (attributes & kFileAttributeReadOnly) != 0 ? st.st_mode & ~mode_t(0222) : st.st_mode | S_IWUSR;
    // Masking with 07777 keeps only the permission bits, dropping the file-type bits that lstat
    // put into st_mode.
    return ::chmod(path, mode & 07777) == 0 ? kErrorSuccess : FromErrno(errno);
  }
};

}  // namespace

// One static instance serves every caller; open searches live in their own snapshots, not in it.
Folders& SystemFolders()
{
  static PosixFolders folders;
  return folders;
}

}  // namespace qv::platform

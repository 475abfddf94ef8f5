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

constexpr long kErrorAccessDenied = 5;
constexpr long kErrorInvalidHandle = 6;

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
      if (mask != "*.*" && mask != "*" && ::fnmatch(mask.c_str(), e->d_name, 0) != 0)
        continue;
      FindData d{};
      std::strncpy(d.FileName, e->d_name, sizeof d.FileName - 1);
      struct stat st;
      if (::stat((folder + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        d.Attributes = kFileAttributeDirectory;
      else
        d.Attributes = 0x80;  // FILE_ATTRIBUTE_NORMAL
      s->entries.push_back(d);
    }
    ::closedir(dir);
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
    if (search == kInvalidFindHandle || search == 0)
      return kErrorInvalidHandle;
    auto* s = reinterpret_cast<Search*>(search);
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
    const int in = ::open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0)
      return FromErrno(errno);
    struct stat st;
    if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(in);
      return kErrorAccessDenied;
    }
    const int out = ::open(target, O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC), 0644);
    if (out < 0) {
      const long rc = FromErrno(errno);
      ::close(in);
      return rc;
    }
    long rc = kErrorSuccess;
    char buf[65536];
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
          rc = kErrorAccessDenied;
          break;
        }
        done += w;
      }
      if (rc != kErrorSuccess)
        break;
    }
    ::close(in);
    if (::close(out) != 0 && rc == kErrorSuccess)
      rc = kErrorAccessDenied;
    return rc;
  }
};

}  // namespace

Folders& SystemFolders()
{
  static PosixFolders folders;
  return folders;
}

}  // namespace qv::platform

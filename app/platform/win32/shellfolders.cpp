/*
 * Offers one process-wide object that looks up a special folder by CSIDL. The path buffer must
 * hold at least MAX_PATH characters, and a missing folder is not created.
 */
#include "platform/shellfolders.h"

#include <windows.h>
#include <shlobj.h>

namespace qv::platform {

namespace {
class Win32ShellFolders final : public ShellFolders {
 public:
  bool GetSpecialFolderPath(int32_t csidl, char* path) override
  {
    return SHGetSpecialFolderPathA(nullptr, path, csidl, FALSE) != FALSE;
  }
};
}  // namespace

ShellFolders& SystemShellFolders()
{
  static Win32ShellFolders folders;
  return folders;
}

}  // namespace qv::platform

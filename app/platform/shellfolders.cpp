/*
 * TheShellFolders answers with the object InstallShellFolders last stored, falling back to
 * SystemShellFolders while none is stored; passing null restores the fallback.
 */
#include "platform/shellfolders.h"

namespace qv::platform {

ShellFolders& SystemShellFolders();  // per operating system

namespace {
ShellFolders* gInstalled = nullptr;
}

ShellFolders& TheShellFolders()
{
  return gInstalled ? *gInstalled : SystemShellFolders();
}

void InstallShellFolders(ShellFolders* folders)
{
  gInstalled = folders;
}

}  // namespace qv::platform

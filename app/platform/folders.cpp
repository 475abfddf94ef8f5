#include "platform/folders.h"

namespace qv::platform {

Folders& SystemFolders();  // per operating system

namespace {
Folders* gInstalled = nullptr;
}

Folders& TheFolders()
{
  return gInstalled ? *gInstalled : SystemFolders();
}

void InstallFolders(Folders* folders)
{
  gInstalled = folders;
}

}  // namespace qv::platform

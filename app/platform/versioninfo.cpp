/*
 * TheVersionInfo uses the instance InstallVersionInfo last set, or SystemVersionInfo while that is
 * null; ownership stays with the caller.
 */
#include "platform/versioninfo.h"

namespace qv::platform {

VersionInfo& SystemVersionInfo();  // per operating system

namespace {
VersionInfo* gInstalled = nullptr;
}

VersionInfo& TheVersionInfo()
{
  return gInstalled ? *gInstalled : SystemVersionInfo();
}

void InstallVersionInfo(VersionInfo* info)
{
  gInstalled = info;
}

}  // namespace qv::platform

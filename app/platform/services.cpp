/*
 * TheServices gives the Services that InstallServices last set, or SystemServices while it is
 * null; that pointer is not owned here.
 */
#include "platform/services.h"

namespace qv::platform {

Services& SystemServices();  // per operating system

namespace {
Services* gInstalled = nullptr;
}

Services& TheServices()
{
  return gInstalled ? *gInstalled : SystemServices();
}

void InstallServices(Services* services)
{
  gInstalled = services;
}

}  // namespace qv::platform

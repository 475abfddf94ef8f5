/*
 * Routes TheRegistry to the installed Registry when there is one, otherwise to SystemRegistry; the
 * installed object is not owned here.
 */
#include "platform/registry.h"

namespace qv::platform {

Registry& SystemRegistry();  // per operating system

namespace {
Registry* gInstalled = nullptr;
}

Registry& TheRegistry()
{
  return gInstalled ? *gInstalled : SystemRegistry();
}

void InstallRegistry(Registry* registry)
{
  gInstalled = registry;
}

}  // namespace qv::platform

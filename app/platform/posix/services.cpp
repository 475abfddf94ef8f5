/*
 * Supplies the service manager for builds outside Windows. OpenManager always hands out the fixed
 * handle 1, opening a service reports that it does not exist, and every call on a service handle
 * reports an invalid handle. Close accepts only that handle 1.
 */
#include "platform/services.h"

namespace qv::platform {

namespace {
// No service manager outside Windows: it opens and holds no service.
class NoServices final : public Services {
 public:
  long OpenManager(uint32_t, ScHandle* manager) override
  {
    *manager = 1;
    return kErrorSuccess;
  }
  long Open(ScHandle, const char*, uint32_t, ScHandle*) override { return kErrorServiceDoesNotExist; }
  long QueryStatus(ScHandle, ServiceStatus*) override { return kErrorInvalidHandle; }
  long QueryConfig(ScHandle, ServiceConfig*) override { return kErrorInvalidHandle; }
  long Control(ScHandle, uint32_t, ServiceStatus*) override { return kErrorInvalidHandle; }
  long Delete(ScHandle) override { return kErrorInvalidHandle; }
  long Close(ScHandle handle) override { return handle == 1 ? kErrorSuccess : kErrorInvalidHandle; }

 private:
  // Kept here because the shared codes in registry.h and services.h have no invalid-handle value.
  static constexpr long kErrorInvalidHandle = 6;
};
}  // namespace

Services& SystemServices()
{
  static NoServices services;
  return services;
}

}  // namespace qv::platform

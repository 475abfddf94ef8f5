// A service manager for native tests: services by name (matched without
// regard to case, as the system does), the calls made on them, and a failure
// that each call can be told to return. Installed for its lifetime.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/services.h"
#include "platform/platform.h"

namespace qv::test {

struct FakeService {
  uint32_t State = platform::kServiceRunning;
  bool Deleted = false;  // marked for deletion
  int StopsSent = 0;
  uint32_t OpenAccess = 0;  // access asked by the last open
  long DeleteError = 0;     // non-zero: DeleteService fails with it
  uint32_t StartType = platform::kServiceDemandStart;
  long ConfigError = 0;  // non-zero: QueryServiceConfigA fails with it
};

class FakeServices final : public platform::Services {
 public:
  FakeServices() { platform::ThePlatform().Services = this; }
  ~FakeServices() override { platform::ThePlatform().Services = nullptr; }
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  FakeService& Add(const std::string& name);
  // The service of that name (any case), or null.
  FakeService* Find(const std::string& name);

  long ManagerError = 0;  // non-zero: OpenSCManagerA fails with it
  long OpenError = 0;     // non-zero: OpenServiceA fails with it
  std::vector<uint32_t> ManagerAccess;  // access asked by every manager open
  std::vector<std::string> Opened;      // names asked by every service open
  int OpenHandles() const { return static_cast<int>(handles_.size()); }

  long OpenManager(uint32_t access, platform::ScHandle* manager) override;
  long Open(platform::ScHandle manager, const char* name, uint32_t access, platform::ScHandle* service) override;
  long QueryStatus(platform::ScHandle service, platform::ServiceStatus* status) override;
  long QueryConfig(platform::ScHandle service, platform::ServiceConfig* config) override;
  long Control(platform::ScHandle service, uint32_t control, platform::ServiceStatus* status) override;
  long Delete(platform::ScHandle service) override;
  long Close(platform::ScHandle handle) override;

 private:
  std::map<std::string, FakeService> services_;            // by lower-case name
  std::map<platform::ScHandle, std::string> handles_;      // "" for a manager
  platform::ScHandle next_ = 0x7000;
};

}  // namespace qv::test

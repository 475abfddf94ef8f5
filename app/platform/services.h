// The service control manager, shaped like the ANSI advapi32 calls the
// program makes. Results are Win32 error codes (0 = success). Windows uses the
// real manager; native builds know no service unless a test installs a fake.
#pragma once
#include <cstdint>

#include "platform/registry.h"  // kErrorSuccess and the other shared codes

namespace qv::platform {

// SC_HANDLE; 0 is no handle.
using ScHandle = std::uintptr_t;

// Access rights
inline constexpr uint32_t kScManagerConnect = 0x0001;
inline constexpr uint32_t kScManagerEnumerateService = 0x0004;
inline constexpr uint32_t kServiceQueryStatus = 0x0004;
inline constexpr uint32_t kServiceStop = 0x0020;
inline constexpr uint32_t kServiceDelete = 0x10000;  // DELETE
inline constexpr uint32_t kServiceAllAccess = 0xF01FF;

// Controls and states
inline constexpr uint32_t kServiceControlStop = 0x01;
inline constexpr uint32_t kServiceStopped = 1;
inline constexpr uint32_t kServiceRunning = 4;

// Start types
inline constexpr uint32_t kServiceBootStart = 0;
inline constexpr uint32_t kServiceSystemStart = 1;
inline constexpr uint32_t kServiceDemandStart = 3;

inline constexpr long kErrorAccessDenied = 5;
inline constexpr long kErrorInvalidName = 123;
inline constexpr long kErrorServiceDoesNotExist = 1060;
inline constexpr long kErrorServiceCannotAcceptCtrl = 1061;
inline constexpr long kErrorServiceNotActive = 1062;
inline constexpr long kErrorServiceMarkedForDelete = 1072;

// SERVICE_STATUS
struct ServiceStatus {
  uint32_t ServiceType;
  uint32_t CurrentState;
  uint32_t ControlsAccepted;
  uint32_t Win32ExitCode;
  uint32_t ServiceSpecificExitCode;
  uint32_t CheckPoint;
  uint32_t WaitHint;
};

// The fixed part of QUERY_SERVICE_CONFIGA.
struct ServiceConfig {
  uint32_t ServiceType;
  uint32_t StartType;
  uint32_t ErrorControl;
};

class Services {
 public:
  virtual ~Services() = default;
  // OpenSCManagerA(local machine, default database, access)
  virtual long OpenManager(uint32_t access, ScHandle* manager) = 0;
  // OpenServiceA
  virtual long Open(ScHandle manager, const char* name, uint32_t access, ScHandle* service) = 0;
  // QueryServiceStatus
  virtual long QueryStatus(ScHandle service, ServiceStatus* status) = 0;
  // QueryServiceConfigA; the fixed fields are copied to config.
  virtual long QueryConfig(ScHandle service, ServiceConfig* config) = 0;
  // ControlService; status receives the latest state even when the control fails.
  virtual long Control(ScHandle service, uint32_t control, ServiceStatus* status) = 0;
  // DeleteService: marks the service for deletion.
  virtual long Delete(ScHandle service) = 0;
  // CloseServiceHandle, for services and managers alike.
  virtual long Close(ScHandle handle) = 0;
};

// The service manager in use (see platform/platform.h).
Services& TheServices();

}  // namespace qv::platform

/*
 * Offers one process-wide Services object over the service control manager. Handles are opaque
 * ScHandle values cast to SC_HANDLE. A manager opened with OpenManager feeds Open, and Open's
 * service handle feeds the query, control and delete calls. Every method returns 0-style success
 * or the system error code, and each handle is released with Close.
 */
#include "platform/services.h"

#include <windows.h>

namespace qv::platform {

namespace {

// Checks that ServiceStatus matches SERVICE_STATUS in size; CopyStatus still copies field by
// field.
static_assert(sizeof(ServiceStatus) == sizeof(SERVICE_STATUS), "SERVICE_STATUS layout");

SC_HANDLE H(ScHandle h) { return reinterpret_cast<SC_HANDLE>(h); }

long LastError()
{
  return static_cast<int32_t>(GetLastError());
}

class Win32Services final : public Services {
 public:
  long OpenManager(uint32_t access, ScHandle* manager) override
  {
    SC_HANDLE h = OpenSCManagerA(nullptr, nullptr, access);
    if (!h)
      return LastError();
    *manager = reinterpret_cast<ScHandle>(h);
    return kErrorSuccess;
  }
  long Open(ScHandle manager, const char* name, uint32_t access, ScHandle* service) override
  {
    SC_HANDLE h = OpenServiceA(H(manager), name, access);
    if (!h)
      return LastError();
    *service = reinterpret_cast<ScHandle>(h);
    return kErrorSuccess;
  }
  long QueryStatus(ScHandle service, ServiceStatus* status) override
  {
    SERVICE_STATUS s{};
    if (!QueryServiceStatus(H(service), &s))
      return LastError();
    CopyStatus(s, status);
    return kErrorSuccess;
  }
  // Only the service type, start type and error control are kept; the strings in the buffer are
  // dropped.
  long QueryConfig(ScHandle service, ServiceConfig* config) override
  {
    // 8 KiB is the most the call ever needs.
    alignas(QUERY_SERVICE_CONFIGA) unsigned char buffer[8192];
    DWORD needed = 0;
    auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer);
    if (!QueryServiceConfigA(H(service), c, sizeof buffer, &needed))
      return LastError();
    config->ServiceType = c->dwServiceType;
    config->StartType = c->dwStartType;
    config->ErrorControl = c->dwErrorControl;
    return kErrorSuccess;
  }
  long Control(ScHandle service, uint32_t control, ServiceStatus* status) override
  {
    SERVICE_STATUS s{};
    // The status is copied whether or not the call succeeds. Because s starts zeroed, fields the
    // system did not fill read 0.
    long rc = ControlService(H(service), control, &s) ? kErrorSuccess : LastError();
    CopyStatus(s, status);
    return rc;
  }
  long Delete(ScHandle service) override { return DeleteService(H(service)) ? kErrorSuccess : LastError(); }
  long Close(ScHandle handle) override { return CloseServiceHandle(H(handle)) ? kErrorSuccess : LastError(); }

 private:
  // A null status means the caller does not want it, so nothing is written.
  static void CopyStatus(const SERVICE_STATUS& s, ServiceStatus* status)
  {
    if (!status)
      return;
    status->ServiceType = s.dwServiceType;
    status->CurrentState = s.dwCurrentState;
    status->ControlsAccepted = s.dwControlsAccepted;
    status->Win32ExitCode = s.dwWin32ExitCode;
    status->ServiceSpecificExitCode = s.dwServiceSpecificExitCode;
    status->CheckPoint = s.dwCheckPoint;
    status->WaitHint = s.dwWaitHint;
  }
};

}  // namespace

Services& SystemServices()
{
  static Win32Services services;
  return services;
}

}  // namespace qv::platform

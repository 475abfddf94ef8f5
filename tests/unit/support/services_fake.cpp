/*
 * Keeps an in-memory service manager for tests. Services are stored under their lower-cased name,
 * and each handle maps to a service's lower-cased name, or to the empty string for a manager
 * handle. Every call first checks its handle's kind, so passing a manager handle where a service
 * handle is wanted, or the reverse, gives the invalid-handle error. Tests set up and inspect
 * services through Add and Find, while the overridden calls record what they were asked and return
 * any injected failure. Handles stay usable until Close, even after their service is marked
 * deleted.
 */
#include "support/services_fake.h"

#include <cctype>

namespace qv::test {

namespace {
std::string Lower(std::string s)
{
  // The unsigned char cast keeps bytes above 127 in the range std::tolower accepts.
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
// Returned for an unknown handle, or for a handle of the wrong kind.
constexpr long kErrorInvalidHandle = 6;
}  // namespace

FakeService& FakeServices::Add(const std::string& name)
{
  // Adding a name that already exists, in any case, returns the same entry, so "Svc" and "SVC"
  // share one service.
  return services_[Lower(name)];
}

FakeService* FakeServices::Find(const std::string& name)
{
  auto it = services_.find(Lower(name));
  // A service marked deleted is hidden from lookups, so later opens of it fail with
  // does-not-exist.
  return it == services_.end() || it->second.Deleted ? nullptr : &it->second;
}

long FakeServices::OpenManager(uint32_t access, platform::ScHandle* manager)
{
  ManagerAccess.push_back(access);
  if (ManagerError)
    return ManagerError;
  *manager = next_++;
  handles_[*manager] = "";
  return platform::kErrorSuccess;
}

long FakeServices::Open(platform::ScHandle manager, const char* name, uint32_t access, platform::ScHandle* service)
{
  auto m = handles_.find(manager);
  if (m == handles_.end() || !m->second.empty())
    return kErrorInvalidHandle;
  // The name is recorded before the injected failure is checked, so failed opens are still listed.
  Opened.push_back(name ? name : "");
  if (OpenError)
    return OpenError;
  FakeService* s = Find(name ? name : "");
  if (!s)
    return platform::kErrorServiceDoesNotExist;
  s->OpenAccess = access;
  *service = next_++;
  handles_[*service] = Lower(name);
  return platform::kErrorSuccess;
}

long FakeServices::QueryStatus(platform::ScHandle service, platform::ServiceStatus* status)
{
  auto h = handles_.find(service);
  if (h == handles_.end() || h->second.empty())
    return kErrorInvalidHandle;
  *status = platform::ServiceStatus{};
  status->CurrentState = services_[h->second].State;
  return platform::kErrorSuccess;
}

long FakeServices::QueryConfig(platform::ScHandle service, platform::ServiceConfig* config)
{
  auto h = handles_.find(service);
  if (h == handles_.end() || h->second.empty())
    return kErrorInvalidHandle;
  const FakeService& s = services_[h->second];
  if (s.ConfigError)
    return s.ConfigError;
  *config = platform::ServiceConfig{};
  config->StartType = s.StartType;
  return platform::kErrorSuccess;
}

long FakeServices::Control(platform::ScHandle service, uint32_t control, platform::ServiceStatus* status)
{
  auto h = handles_.find(service);
  if (h == handles_.end() || h->second.empty())
    return kErrorInvalidHandle;
  FakeService& s = services_[h->second];
  // Only a stop changes the state; any other control just reports the current state. A stop sent
  // to a stopped service is still counted in StopsSent.
  if (control == platform::kServiceControlStop) {
    ++s.StopsSent;
    if (s.State == platform::kServiceStopped)
      return platform::kErrorServiceNotActive;
    s.State = platform::kServiceStopped;
  }
  if (status)
    status->CurrentState = s.State;
  return platform::kErrorSuccess;
}

long FakeServices::Delete(platform::ScHandle service)
{
  auto h = handles_.find(service);
  if (h == handles_.end() || h->second.empty())
    return kErrorInvalidHandle;
  FakeService& s = services_[h->second];
  // An injected delete error takes precedence over the already-marked case.
  if (s.DeleteError)
    return s.DeleteError;
  if (s.Deleted)
    return platform::kErrorServiceMarkedForDelete;
  s.Deleted = true;
  return platform::kErrorSuccess;
}

long FakeServices::Close(platform::ScHandle handle)
{
  return handles_.erase(handle) ? platform::kErrorSuccess : kErrorInvalidHandle;
}

}  // namespace qv::test

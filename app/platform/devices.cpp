#include "platform/devices.h"

#include <cstring>

namespace qv::platform {

Devices& SystemDevices();  // per operating system

namespace {
Devices* gInstalled = nullptr;
}

bool operator==(const Guid& a, const Guid& b)
{
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

Devices& TheDevices()
{
  return gInstalled ? *gInstalled : SystemDevices();
}

void InstallDevices(Devices* devices)
{
  gInstalled = devices;
}

}  // namespace qv::platform

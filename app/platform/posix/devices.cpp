/*
 * Stands in for the Windows device-setup calls on POSIX, where there are no devices. The
 * present-device list opens and is empty, enumeration ends at once, and the device, driver, class
 * and install calls fail with Win32 codes. Callers therefore run their empty-list and failure
 * paths natively.
 */
#include "platform/devices.h"

namespace qv::platform {

namespace {
// No devices outside Windows: the present-device list opens and is empty.
class NoDevices final : public Devices {
 public:
  // Hands out a nonzero list handle and ignores the class and flags; EnumDeviceInfo then reports
  // no items and DestroyDeviceInfoList accepts the handle.
  long GetClassDevs(const Guid*, const char*, uint32_t, DevInfoList* list) override
  {
    *list = 1;
    return kErrorSuccess;
  }
  long EnumDeviceInfo(DevInfoList, uint32_t, DevInfoData*) override { return kErrorNoMoreItems; }
  long DestroyDeviceInfoList(DevInfoList) override { return kErrorSuccess; }
  long GetDeviceRegistryProperty(DevInfoList, const DevInfoData&, uint32_t, uint32_t*, uint8_t*, uint32_t,
                                 uint32_t*) override
  {
    return kErrorNoSuchDevInst;
  }
  long GetDeviceInstanceId(DevInfoList, const DevInfoData&, char*, uint32_t, uint32_t*) override
  {
    return kErrorNoSuchDevInst;
  }
  long GetClassDescription(const Guid&, char*, uint32_t, uint32_t*) override { return kErrorInvalidClass; }
  // No icon is ever loaded, so DestroyIcon has nothing to free.
  long LoadClassIcon(const Guid&, IconHandle*, int32_t*) override { return kErrorCallNotImplemented; }
  void DestroyIcon(IconHandle) override {}
  long BuildDriverInfoList(DevInfoList, const DevInfoData&, uint32_t) override { return kErrorNoSuchDevInst; }
  long EnumDriverInfo(DevInfoList, const DevInfoData&, uint32_t, uint32_t, DriverInfo*) override
  {
    return kErrorNoMoreItems;
  }
  long GetDriverInfoDetail(DevInfoList, const DevInfoData&, const DriverInfo&, uint8_t*, uint32_t, uint32_t*,
                           DriverInfoDetail*) override
  {
    return kErrorNoSuchDevInst;
  }
  // Reported as a procedure that could not be found.
  long GetInfDriverStoreLocation(void*, const char*, char*, uint32_t, uint32_t*) override { return kErrorProcNotFound; }
  // Writes nothing and returns 0 characters, which is what a failed Win32 date format returns.
  int32_t FormatShortDate(uint64_t, char*, int32_t) override { return 0; }
  long CallClassInstaller(uint32_t, DevInfoList, const DevInfoData&) override { return kErrorNoSuchDevInst; }
  long UpdateDriverForPlugAndPlayDevices(const char*, const char*, uint32_t, bool*) override
  {
    return kErrorNoSuchDevInst;
  }
};
}  // namespace

Devices& SystemDevices()
{
  static NoDevices devices;
  return devices;
}

}  // namespace qv::platform

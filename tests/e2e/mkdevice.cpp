// Makes and removes a root-enumerated virtual device for end-to-end runs, so
// that a scan, a driver installation and an uninstallation have a device of
// their own to work on.
//
//   qv_mkdevice [create] [hardware-id]   make the device, print its instance ID
//   qv_mkdevice remove [hardware-id]     remove every present device whose
//                                        first hardware ID is this one
//   qv_mkdevice list                     print the first hardware ID of every
//                                        present device, as the program sees them
//
// The hardware ID defaults to PCI\VEN_51AB&DEV_0001. Exit code 0 on success,
// 1 when "remove" finds no such device, 2 on a failed call.
#include <windows.h>
#include <setupapi.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/devices.h"

namespace {

const char kDefaultHardwareId[] = "PCI\\VEN_51AB&DEV_0001";
// The "System devices" class.
const GUID kSystemClass = {0x4d36e97d, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

int Fail(const char* call)
{
  std::fprintf(stderr, "%s failed: error %lu\n", call, GetLastError());
  return 2;
}

int Create(const std::string& hardwareId)
{
  HDEVINFO list = SetupDiCreateDeviceInfoList(&kSystemClass, nullptr);
  if (list == INVALID_HANDLE_VALUE)
    return Fail("SetupDiCreateDeviceInfoList");
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  int rc = 0;
  // A multi-string: the ID, its NUL and the closing NUL.
  std::string ids = hardwareId;
  ids.append(2, '\0');
  if (!SetupDiCreateDeviceInfoA(list, "System", &kSystemClass, nullptr, nullptr, DICD_GENERATE_ID, &device))
    rc = Fail("SetupDiCreateDeviceInfoA");
  else if (!SetupDiSetDeviceRegistryPropertyA(list, &device, SPDRP_HARDWAREID,
                                              reinterpret_cast<const BYTE*>(ids.data()),
                                              static_cast<DWORD>(ids.size())))
    rc = Fail("SetupDiSetDeviceRegistryPropertyA");
  else if (!SetupDiCallClassInstaller(DIF_REGISTERDEVICE, list, &device))
    rc = Fail("SetupDiCallClassInstaller(DIF_REGISTERDEVICE)");
  if (rc == 0) {
    char id[512] = {};
    if (SetupDiGetDeviceInstanceIdA(list, &device, id, sizeof id, nullptr))
      std::printf("%s\n", id);
  }
  SetupDiDestroyDeviceInfoList(list);
  return rc;
}

// The first string of a device's hardware IDs, through the program's own
// device layer.
std::string FirstHardwareId(qv::platform::Devices& devices, qv::platform::DevInfoList list,
                            const qv::platform::DevInfoData& device)
{
  char buffer[4096] = {};
  uint32_t type = 0, required = 0;
  if (devices.GetDeviceRegistryProperty(list, device, qv::platform::kSpdrpHardwareId, &type,
                                        reinterpret_cast<uint8_t*>(buffer), sizeof buffer - 2, &required) != 0)
    return std::string();
  return std::string(buffer);
}

int RemoveOrList(const std::string& hardwareId, bool remove)
{
  qv::platform::Devices& devices = qv::platform::TheDevices();
  qv::platform::DevInfoList list = qv::platform::kInvalidDevInfoList;
  if (devices.GetClassDevs(nullptr, nullptr, qv::platform::kDigcfAllClasses | qv::platform::kDigcfPresent, &list) !=
      0)
    return Fail("SetupDiGetClassDevsA");
  int removed = 0;
  int rc = 0;
  for (uint32_t member = 0;; ++member) {
    qv::platform::DevInfoData device{};
    long e = devices.EnumDeviceInfo(list, member, &device);
    if (e == qv::platform::kErrorNoMoreItems)
      break;
    if (e != 0)
      continue;
    const std::string id = FirstHardwareId(devices, list, device);
    if (!remove) {
      std::printf("%s\n", id.c_str());
      continue;
    }
    if (lstrcmpiA(id.c_str(), hardwareId.c_str()) != 0)
      continue;
    if (devices.CallClassInstaller(qv::platform::kDifRemove, list, device) != 0) {
      rc = Fail("SetupDiCallClassInstaller(DIF_REMOVE)");
      continue;
    }
    ++removed;
  }
  devices.DestroyDeviceInfoList(list);
  if (remove)
    std::printf("removed %d\n", removed);
  if (rc)
    return rc;
  return remove && removed == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
  const std::string mode = argc > 1 ? argv[1] : "create";
  const std::string hardwareId = argc > 2 ? argv[2] : kDefaultHardwareId;
  if (mode == "create")
    return Create(hardwareId);
  if (mode == "remove")
    return RemoveOrList(hardwareId, true);
  if (mode == "list")
    return RemoveOrList(hardwareId, false);
  std::fprintf(stderr, "usage: qv_mkdevice [create|remove|list] [hardware-id]\n");
  return 2;
}

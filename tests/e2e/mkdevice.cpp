// Makes and removes a root-enumerated virtual device for end-to-end runs, so
// that a scan, a driver installation and an uninstallation have a device of
// their own to work on, and gives such a device a service of its own.
//
//   qv_mkdevice [create] [hardware-id [description]]
//                                        make the device, print its instance ID;
//                                        without a hardware ID it is the demo
//                                        device, described "Quorvalinde Demo
//                                        Device" (the name a scan shows)
//   qv_mkdevice create-many N STEM       make N devices with the hardware IDs
//                                        STEM0000, STEM0001, ... (a scan long
//                                        enough to be watched)
//   qv_mkdevice remove [hardware-id]     remove every present device whose
//                                        first hardware ID is this one
//   qv_mkdevice list                     print the first hardware ID of every
//                                        present device, as the program sees them
//   qv_mkdevice mkservice NAME           make a demand-start kernel-driver
//                                        service NAME (binary path
//                                        system32\drivers\NAME.sys) with these
//                                        values under its key besides the
//                                        manager's own:
//                                          QvText   REG_SZ       "Quorvalinde test text"
//                                          QvMulti  REG_MULTI_SZ "first", "second"
//                                          QvNumber REG_DWORD    7
//                                          QvBinary REG_BINARY   1 2 255
//   qv_mkdevice setservice HARDWARE-ID NAME
//                                        set the service property (SPDRP_SERVICE)
//                                        of every present device whose first
//                                        hardware ID is HARDWARE-ID to NAME
//   qv_mkdevice has-device HARDWARE-ID   exit 0 when a present device has this
//                                        first hardware ID, 1 when none has
//   qv_mkdevice has-service NAME         exit 0 when the service manager knows
//                                        NAME (not marked for deletion), 1 when not
//
// The hardware ID defaults to PCI\VEN_51AB&DEV_0001. Exit code 0 on success,
// 1 when "remove" or "setservice" finds no such device, 2 on a failed call or
// a wrong command line.
#include <windows.h>
// After windows.h, which it needs.
#include <setupapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/devices.h"

namespace {

const char kDefaultHardwareId[] = "PCI\\VEN_51AB&DEV_0001";
const char kDemoDescription[] = "Quorvalinde Demo Device";
// The "System devices" class.
const GUID kSystemClass = {0x4d36e97d, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

int Fail(const char* call)
{
  std::fprintf(stderr, "%s failed: error %lu\n", call, GetLastError());
  return 2;
}

// An empty description leaves the device without one.
int Create(const std::string& hardwareId, const std::string& description = std::string())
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
  else if (!description.empty() &&
           !SetupDiSetDeviceRegistryPropertyA(list, &device, SPDRP_DEVICEDESC,
                                              reinterpret_cast<const BYTE*>(description.c_str()),
                                              static_cast<DWORD>(description.size() + 1)))
    rc = Fail("SetupDiSetDeviceRegistryPropertyA(SPDRP_DEVICEDESC)");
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

// Sets a device's service property (a string with its NUL).
bool SetServiceProperty(qv::platform::DevInfoList list, const qv::platform::DevInfoData& device,
                        const std::string& service)
{
  SP_DEVINFO_DATA w{};
  w.cbSize = sizeof w;
  std::memcpy(&w.ClassGuid, &device.ClassGuid, sizeof w.ClassGuid);
  w.DevInst = device.DevInst;
  w.Reserved = device.Reserved;
  return SetupDiSetDeviceRegistryPropertyA(reinterpret_cast<HDEVINFO>(list), &w, SPDRP_SERVICE,
                                           reinterpret_cast<const BYTE*>(service.c_str()),
                                           static_cast<DWORD>(service.size() + 1)) != FALSE;
}

enum class Action { Remove, List, Find, SetService };

// Walks the present devices through the program's own device layer and acts
// on those whose first hardware ID is hardwareId (every device for List).
int ForDevices(Action action, const std::string& hardwareId, const std::string& service = std::string())
{
  qv::platform::Devices& devices = qv::platform::TheDevices();
  qv::platform::DevInfoList list = qv::platform::kInvalidDevInfoList;
  if (devices.GetClassDevs(nullptr, nullptr, qv::platform::kDigcfAllClasses | qv::platform::kDigcfPresent, &list) != 0)
    return Fail("SetupDiGetClassDevsA");
  int matched = 0;
  int rc = 0;
  for (uint32_t member = 0;; ++member) {
    qv::platform::DevInfoData device{};
    long e = devices.EnumDeviceInfo(list, member, &device);
    if (e == qv::platform::kErrorNoMoreItems)
      break;
    if (e != 0)
      continue;
    const std::string id = FirstHardwareId(devices, list, device);
    if (action == Action::List) {
      std::printf("%s\n", id.c_str());
      continue;
    }
    if (lstrcmpiA(id.c_str(), hardwareId.c_str()) != 0)
      continue;
    if (action == Action::Remove && devices.CallClassInstaller(qv::platform::kDifRemove, list, device) != 0) {
      rc = Fail("SetupDiCallClassInstaller(DIF_REMOVE)");
      continue;
    }
    if (action == Action::SetService && !SetServiceProperty(list, device, service)) {
      rc = Fail("SetupDiSetDeviceRegistryPropertyA(SPDRP_SERVICE)");
      continue;
    }
    ++matched;
  }
  devices.DestroyDeviceInfoList(list);
  if (action == Action::Remove)
    std::printf("removed %d\n", matched);
  if (rc)
    return rc;
  return action != Action::List && matched == 0 ? 1 : 0;
}

bool SetRegistryValue(HKEY key, const char* name, DWORD type, const std::string& data)
{
  return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                        static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
}

int MakeService(const std::string& name)
{
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager)
    return Fail("OpenSCManagerA");
  const std::string binary = "C:\\windows\\system32\\drivers\\" + name + ".sys";
  SC_HANDLE service = CreateServiceA(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, binary.c_str(), nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
  if (!service) {
    const int rc = Fail("CreateServiceA");
    CloseServiceHandle(manager);
    return rc;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);

  HKEY key = nullptr;
  const std::string path = "SYSTEM\\CurrentControlSet\\Services\\" + name;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return Fail("RegOpenKeyExA");
  const bool ok = SetRegistryValue(key, "QvText", REG_SZ, std::string("Quorvalinde test text", 22)) &&
                  SetRegistryValue(key, "QvMulti", REG_MULTI_SZ, std::string("first\0second\0\0", 14)) &&
                  SetRegistryValue(key, "QvNumber", REG_DWORD, std::string("\x07\0\0\0", 4)) &&
                  SetRegistryValue(key, "QvBinary", REG_BINARY, std::string("\x01\x02\xFF", 3));
  RegCloseKey(key);
  return ok ? 0 : Fail("RegSetValueExA");
}

int HasService(const std::string& name)
{
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager)
    return Fail("OpenSCManagerA");
  SC_HANDLE service = OpenServiceA(manager, name.c_str(), SERVICE_QUERY_STATUS);
  const DWORD error = service ? 0 : GetLastError();
  if (service)
    CloseServiceHandle(service);
  CloseServiceHandle(manager);
  if (service)
    return 0;
  return error == ERROR_SERVICE_DOES_NOT_EXIST || error == ERROR_SERVICE_MARKED_FOR_DELETE ? 1 : Fail("OpenServiceA");
}

}  // namespace

int main(int argc, char** argv)
{
  const std::string mode = argc > 1 ? argv[1] : "create";
  const std::string arg = argc > 2 ? argv[2] : "";
  const std::string hardwareId = arg.empty() ? kDefaultHardwareId : arg;
  if (mode == "create")
    return Create(hardwareId, arg.empty() ? kDemoDescription : argc > 3 ? argv[3] : "");
  if (mode == "create-many" && argc == 4) {
    const int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i) {
      char number[8];
      std::snprintf(number, sizeof number, "%04d", i);
      if (int rc = Create(argv[3] + std::string(number)))
        return rc;
    }
    return count > 0 ? 0 : 2;
  }
  if (mode == "remove")
    return ForDevices(Action::Remove, hardwareId);
  if (mode == "list")
    return ForDevices(Action::List, hardwareId);
  if (mode == "has-device" && argc == 3)
    return ForDevices(Action::Find, arg);
  if (mode == "setservice" && argc == 4)
    return ForDevices(Action::SetService, arg, argv[3]);
  if (mode == "mkservice" && argc == 3)
    return MakeService(arg);
  if (mode == "has-service" && argc == 3)
    return HasService(arg);
  std::fprintf(stderr,
               "usage: qv_mkdevice [create] [hardware-id [description]] | create-many N STEM\n"
               "       qv_mkdevice remove|list [hardware-id]\n"
               "       qv_mkdevice mkservice NAME | has-service NAME\n"
               "       qv_mkdevice setservice HARDWARE-ID NAME | has-device HARDWARE-ID\n");
  return 2;
}

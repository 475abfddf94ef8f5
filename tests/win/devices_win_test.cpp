// The Windows device layer and the device scan against the system's SetupAPI
// (wine's here), compared with plain SetupAPI calls made by the test itself.
#include <windows.h>
#include <setupapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/devicescan.h"
#include "core/strtools.h"
#include "platform/devices.h"

namespace {

// SetupGetInfDriverStoreLocationA as the program looks it up at start-up.
void* StoreLocation()
{
  // module receives the handle the lookup uses; only the returned function address is kept.
  qv::platform::ModuleHandle module = 0;
  return qv::LookUpInfDriverStoreLocation(qv::platform::TheProcess(), module);
}

using qv::platform::DevInfoData;
using qv::platform::DevInfoList;

// All setup classes, limited to devices present now.
constexpr DWORD kPresentAll = DIGCF_ALLCLASSES | DIGCF_PRESENT;
// The registry property codes read for every device by both scans. Later checks look properties up
// with .at(), so any code the scan reads for one of its slots must appear here, or the lookup
// throws.
const DWORD kProperties[] = {28, 21, 19, 7, 8, 2, 30, 0, 25, 9, 22, 26, 12, 1, 34, 13, 35, 18, 11, 14, 24, 4, 29, 17, 15};

// One property read. On failure, error holds the code and type stays 0, so two failures compare
// equal only by their error code. On success, data holds exactly the reported byte count.
struct Property {
  DWORD error = 0;
  DWORD type = 0;
  std::string data;
  bool operator==(const Property& o) const { return error == o.error && type == o.type && data == o.data; }
};

// Driver equality covers the detail fields and detailOk, so a detail read that fails in only one
// scan counts as a mismatch.
struct Driver {
  std::string description, mfg, provider;
  DWORDLONG version = 0;
  bool detailOk = false;
  std::string section, inf, drvDescription;
  bool operator==(const Driver& o) const
  {
    return description == o.description && mfg == o.mfg && provider == o.provider && version == o.version &&
           detailOk == o.detailOk && section == o.section && inf == o.inf && drvDescription == o.drvDescription;
  }
};

struct Device {
  std::string instanceId;
  GUID classGuid{};
  std::map<DWORD, Property> properties;
  DWORD classDescriptionError = 0;
  std::string classDescription;  // the reported characters, NUL included
  DWORD buildError = 0;
  std::vector<Driver> drivers;
};

// The present devices read with plain SetupAPI calls.
std::vector<Device> BareScan()
{
  std::vector<Device> out;
  // A null class GUID together with DIGCF_ALLCLASSES asks for every class.
  HDEVINFO list = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, kPresentAll);
  if (list == INVALID_HANDLE_VALUE)
    return out;
  // One 64 KB buffer is reused for properties, the class description and driver details.
  std::vector<BYTE> buffer(64 * 1024);
  // Enumeration ends only at ERROR_NO_MORE_ITEMS; any other failure skips that index and goes on
  // to the next.
  for (DWORD i = 0;; ++i) {
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    if (!SetupDiEnumDeviceInfo(list, i, &dev)) {
      if (GetLastError() == ERROR_NO_MORE_ITEMS)
        break;
      continue;
    }
    Device d;
    d.classGuid = dev.ClassGuid;
    char id[1024] = {};
    if (SetupDiGetDeviceInstanceIdA(list, &dev, id, sizeof id, nullptr))
      d.instanceId = id;
    for (DWORD p : kProperties) {
      Property prop;
      DWORD required = 0;
      if (SetupDiGetDeviceRegistryPropertyA(list, &dev, p, &prop.type, buffer.data(), buffer.size(), &required))
        prop.data.assign(reinterpret_cast<char*>(buffer.data()), required);
      else
        prop.error = GetLastError(), prop.type = 0;
      d.properties[p] = prop;
    }
    DWORD required = 0;
    // required counts the characters including the terminating NUL, so that NUL is stored too.
    if (SetupDiGetClassDescriptionExA(&dev.ClassGuid, reinterpret_cast<char*>(buffer.data()), buffer.size(),
                                      &required, "", nullptr))
      d.classDescription.assign(reinterpret_cast<char*>(buffer.data()), required);
    else
      d.classDescriptionError = GetLastError();
    // When the compatible-driver list cannot be built, the error is kept and drivers stays empty.
    if (!SetupDiBuildDriverInfoList(list, &dev, SPDIT_COMPATDRIVER)) {
      d.buildError = GetLastError();
    } else {
      for (DWORD k = 0;; ++k) {
        SP_DRVINFO_DATA_V2_A info{};
        info.cbSize = sizeof info;
        if (!SetupDiEnumDriverInfoA(list, &dev, SPDIT_COMPATDRIVER, k, &info)) {
          if (GetLastError() == ERROR_NO_MORE_ITEMS)
            break;
          continue;
        }
        Driver drv;
        drv.description = info.Description;
        drv.mfg = info.MfgName;
        drv.provider = info.ProviderName;
        drv.version = info.DriverVersion;
        // The detail struct is laid over the large buffer so its variable-length tail has room.
        // cbSize must still be the fixed struct size, or SetupAPI rejects the call.
        auto* detail = reinterpret_cast<SP_DRVINFO_DETAIL_DATA_A*>(buffer.data());
        detail->cbSize = sizeof *detail;
        // A driver whose detail read fails is still recorded, with detailOk false.
        if (SetupDiGetDriverInfoDetailA(list, &dev, &info, detail, buffer.size(), nullptr)) {
          drv.detailOk = true;
          drv.section = detail->SectionName;
          drv.inf = detail->InfFileName;
          drv.drvDescription = detail->DrvDescription;
        }
        d.drivers.push_back(drv);
      }
    }
    out.push_back(d);
  }
  // Destroying the list also frees the driver lists built on it.
  SetupDiDestroyDeviceInfoList(list);
  return out;
}

// The same through the program's device layer.
std::vector<Device> LayerScan()
{
  // Makes the same calls in the same order as BareScan, so both vectors line up index by index.
  // Layer calls return 0 or an error code in place of a BOOL plus GetLastError.
  std::vector<Device> out;
  qv::platform::Devices& devices = qv::platform::TheDevices();
  DevInfoList list = 0;
  if (devices.GetClassDevs(nullptr, nullptr, kPresentAll, &list) != 0)
    return out;
  std::vector<uint8_t> buffer(2 * 1024 * 1024);
  for (uint32_t i = 0;; ++i) {
    DevInfoData dev{};
    long rc = devices.EnumDeviceInfo(list, i, &dev);
    if (rc == qv::platform::kErrorNoMoreItems)
      break;
    if (rc != 0)
      continue;
    Device d;
    // The layer's GUID type is its own, so the bytes are copied.
    std::memcpy(&d.classGuid, &dev.ClassGuid, sizeof(GUID));
    char id[1024] = {};
    if (devices.GetDeviceInstanceId(list, dev, id, sizeof id, nullptr) == 0)
      d.instanceId = id;
    for (DWORD p : kProperties) {
      Property prop;
      uint32_t type = 0, required = 0;
      long e = devices.GetDeviceRegistryProperty(list, dev, p, &type, buffer.data(), buffer.size(), &required);
      // type is set only on success, which matches BareScan zeroing it on failure.
      if (e == 0)
        prop.type = type, prop.data.assign(reinterpret_cast<char*>(buffer.data()), required);
      else
        prop.error = static_cast<DWORD>(e);
      d.properties[p] = prop;
    }
    uint32_t required = 0;
    long e = devices.GetClassDescription(dev.ClassGuid, reinterpret_cast<char*>(buffer.data()), buffer.size(),
                                         &required);
    if (e == 0)
      d.classDescription.assign(reinterpret_cast<char*>(buffer.data()), required);
    else
      d.classDescriptionError = static_cast<DWORD>(e);
    // Errors are compared as DWORDs, so the layer's codes must equal the system's GetLastError
    // values.
    e = devices.BuildDriverInfoList(list, dev, qv::platform::kSpditCompatDriver);
    if (e != 0) {
      d.buildError = static_cast<DWORD>(e);
    } else {
      for (uint32_t k = 0;; ++k) {
        qv::platform::DriverInfo info{};
        e = devices.EnumDriverInfo(list, dev, qv::platform::kSpditCompatDriver, k, &info);
        if (e == qv::platform::kErrorNoMoreItems)
          break;
        if (e != 0)
          continue;
        Driver drv;
        drv.description = info.Description;
        drv.mfg = info.MfgName;
        drv.provider = info.ProviderName;
        drv.version = info.DriverVersion;
        qv::platform::DriverInfoDetail detail{};
        if (devices.GetDriverInfoDetail(list, dev, info, buffer.data(), buffer.size(), nullptr, &detail) == 0) {
          drv.detailOk = true;
          drv.section = detail.SectionName;
          drv.inf = detail.InfFileName;
          drv.drvDescription = detail.DrvDescription;
        }
        d.drivers.push_back(drv);
      }
    }
    out.push_back(d);
  }
  devices.DestroyDeviceInfoList(list);
  return out;
}

std::string Encode(const std::string& raw)
{
  // Leaves room for every byte as a three-character escape plus a terminator; a 10-byte input gets
  // a 32-byte buffer. The returned count sets the string length.
  std::vector<char> out(raw.size() * 3 + 2, 0);
  int32_t n = qv::UrlEncodeBuf(raw.data(), static_cast<int32_t>(raw.size()), out.data(),
                               static_cast<int32_t>(out.size()));
  return std::string(out.data(), n);
}

// What the scan stores for a property read with plain SetupAPI (the texts of
// wine's devices are plain ASCII, where the code-page conversion changes
// nothing).
std::string ExpectedText(const Property& p)
{
  // Failed or empty properties are expected as empty text.
  if (p.error || p.data.empty())
    return "";
  std::string text;
  switch (p.type) {
    case REG_DWORD:
    // Both DWORD types are read from the first 4 bytes in native order and shown in decimal;
    // shorter data leaves the upper bytes zero.
    case REG_DWORD_BIG_ENDIAN: {
      DWORD v = 0;
      std::memcpy(&v, p.data.data(), std::min<size_t>(4, p.data.size()));
      text = std::to_string(v);
      break;
    }
    case REG_QWORD: {
      unsigned long long v = 0;
      std::memcpy(&v, p.data.data(), std::min<size_t>(8, p.data.size()));
      text = std::to_string(v);
      break;
    }
    default:
      // Every other type is compared as its encoded raw bytes, any NULs included.
      text = Encode(p.data);
  }
  // A text longer than 1023 characters is expected to be stored as empty.
  return text.size() <= 1023 ? text : "";
}

bool IsAscii(const std::string& s)
{
  for (unsigned char c : s)
    if (c >= 0x80)
      return false;
  return true;
}

// Each test gets a fresh scan state.
class DevicesWinTest : public ::testing::Test {
 protected:
  qv::TScanState scan;
};

TEST_F(DevicesWinTest, LayerSeesWhatSetupApiSees)
{
  // Wine answers a few bus properties of its monitor with error 122 in the
  // first enumeration of a process that has loaded other system libraries;
  // one enumeration beforehand makes both loops see the settled answers.
  BareScan();
  const std::vector<Device> bare = BareScan();
  const std::vector<Device> layer = LayerScan();
  ASSERT_FALSE(bare.empty());
  // Index-wise comparison assumes both scans enumerate the devices in the same order.
  ASSERT_EQ(layer.size(), bare.size());
  for (size_t i = 0; i < bare.size(); ++i) {
    SCOPED_TRACE(bare[i].instanceId);
    EXPECT_EQ(layer[i].instanceId, bare[i].instanceId);
    EXPECT_TRUE(IsEqualGUID(layer[i].classGuid, bare[i].classGuid));
    for (DWORD p : kProperties) {
      const Property& a = layer[i].properties.at(p);
      const Property& b = bare[i].properties.at(p);
      EXPECT_TRUE(a == b) << "property " << p << ": error " << a.error << "/" << b.error << " type " << a.type << "/"
                          << b.type;
    }
    EXPECT_EQ(layer[i].classDescriptionError, bare[i].classDescriptionError);
    EXPECT_EQ(layer[i].classDescription, bare[i].classDescription);
    EXPECT_EQ(layer[i].buildError, bare[i].buildError);
    EXPECT_TRUE(layer[i].drivers == bare[i].drivers) << layer[i].drivers.size() << " / " << bare[i].drivers.size();
  }
  // Prints counts from the plain scan, so a run can show how much was actually compared.
  size_t properties = 0, drivers = 0, descriptions = 0;
  for (const Device& d : bare) {
    for (const auto& [code, p] : d.properties)
      properties += p.error == 0;
    drivers += d.drivers.size();
    descriptions += !d.classDescription.empty();
  }
  std::printf("[          ] %zu present devices, %zu properties, %zu class descriptions, %zu compatible drivers\n",
              bare.size(), properties, descriptions, drivers);
}

TEST_F(DevicesWinTest, ScanStoresWhatSetupApiReturns)
{
  const std::vector<Device> bare = BareScan();
  qv::ScanObserver none;
  qv::ScanDriver(scan, none, StoreLocation());
  ASSERT_EQ(scan.Count, static_cast<int32_t>(bare.size()));
  // The scan is expected to leave room for 60 devices beyond those found.
  EXPECT_EQ(scan.Capacity, scan.Count + 60);
  for (size_t i = 0; i < bare.size(); ++i) {
    SCOPED_TRACE(bare[i].instanceId);
    const qv::TScanDeviceInfo& rec = scan.Devices[i];
    for (int s = 0; s < qv::kScanPropertyCount; ++s) {
      const Property& p = bare[i].properties.at(qv::kScanSlotProperty[s]);
      // Non-ASCII strings are skipped because the code-page conversion may change their bytes.
      if (p.type == REG_SZ && !IsAscii(p.data))
        continue;
      EXPECT_EQ(std::string(rec.Text[s]), ExpectedText(p)) << qv::kScanSlotNames[s];
    }
    if (IsAscii(bare[i].classDescription)) {
      EXPECT_EQ(std::string(rec.Text[qv::kSlotClassGuidName]), Encode(bare[i].classDescription));
    }

    // The driver kept: the first from an "oem" INF, else the last one.
    const Driver* kept = nullptr;
    for (const Driver& d : bare[i].drivers) {
      kept = &d;
      // Only the file name after the last backslash is tested, and the "oem" prefix match is
      // case-sensitive.
      const size_t slash = d.inf.find_last_of('\\');
      const std::string name = slash == std::string::npos ? d.inf : d.inf.substr(slash + 1);
      if (d.detailOk && name.compare(0, 3, "oem") == 0)
        break;
    }
    if (kept) {
      EXPECT_EQ(std::string(rec.Text[qv::kSlotDriverInfDescription]), Encode(kept->description));
      EXPECT_EQ(std::string(rec.Text[qv::kSlotDriverInfFileName]), kept->detailOk ? Encode(kept->inf) : "");
      EXPECT_EQ(std::string(rec.Text[qv::kSlotBackupInfFileName]), kept->detailOk ? Encode(kept->inf) : "");
    } else {
      EXPECT_EQ(rec.Text[qv::kSlotDriverInfDescription][0], 0);
    }
    // Without the driver-store lookup, the backup path slot must stay empty.
    if (!StoreLocation()) {
      EXPECT_EQ(rec.Text[qv::kSlotDriverInfDriverBackInfPath][0], 0);
    }
    // Device numbers start at 1 and follow enumeration order.
    EXPECT_EQ(rec.DeviceNumber, static_cast<int32_t>(i + 1));
    EXPECT_EQ(rec.Pending, -1);
  }
}

TEST_F(DevicesWinTest, ShortDateIsTheSystemsFormat)
{
  SYSTEMTIME st{};
  st.wYear = 2006;
  st.wMonth = 6;
  st.wDay = 21;
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  char expected[64] = {};
  const int n = GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, expected, sizeof expected);
  char text[64] = {};
  // FILETIME's two halves joined into a 64-bit count, high part first.
  const uint64_t fileTime = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // The layer must return the same count as GetDateFormatA, which includes the terminating NUL.
  EXPECT_EQ(qv::platform::TheDevices().FormatShortDate(fileTime, text, sizeof text), n);
  EXPECT_STREQ(text, expected);
}

TEST_F(DevicesWinTest, ClassIconAnswersAsSetupApi)
{
  const GUID usb = {0x36fc9e60, 0xc465, 0x11cf, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
  HICON icon = nullptr;
  INT mini = 0;
  const BOOL ok = SetupDiLoadClassIcon(&usb, &icon, &mini);
  // Success maps to 0 so it compares directly with the layer's return code.
  const DWORD error = ok ? 0 : GetLastError();
  if (ok)
    DestroyIcon(icon);
  qv::platform::Guid guid;
  std::memcpy(&guid, &usb, sizeof guid);
  qv::platform::IconHandle handle = 0;
  int32_t layerMini = -1;
  const long rc = qv::platform::TheDevices().LoadClassIcon(guid, &handle, &layerMini);
  EXPECT_EQ(static_cast<DWORD>(rc), error);
  if (rc == 0) {
    EXPECT_EQ(layerMini, mini);
    qv::platform::TheDevices().DestroyIcon(handle);
  }
}

TEST_F(DevicesWinTest, DriverStoreFunctionPresenceFollowsTheSystem)
{
  HMODULE setupapi = GetModuleHandleA("setupapi.dll");
  ASSERT_NE(setupapi, nullptr);
  void* exported = reinterpret_cast<void*>(GetProcAddress(setupapi, "SetupGetInfDriverStoreLocationA"));
  qv::platform::ModuleHandle module = 0;
  EXPECT_EQ(qv::LookUpInfDriverStoreLocation(qv::platform::TheProcess(), module), exported);
  // The lookup must reuse setupapi.dll, already loaded, and not load a second copy.
  EXPECT_EQ(module, reinterpret_cast<qv::platform::ModuleHandle>(setupapi)) << "the module already loaded";
  // On a system without this export, the layer's call must report kErrorProcNotFound rather than
  // fail some other way.
  if (!exported) {
    char buffer[16] = {};
    uint32_t required = 7;
    EXPECT_EQ(qv::platform::TheDevices().GetInfDriverStoreLocation(nullptr, "C:\\windows\\inf\\machine.inf", buffer,
                                                                   sizeof buffer, &required),
              qv::platform::kErrorProcNotFound);
  }
}

// A virtual root device made with SetupAPI, found and removed through the layer.
class RootDeviceTest : public DevicesWinTest {
 protected:
  static constexpr const char* kHardwareId = "PCI\\VEN_51AB&DEV_0F0F";

  // Creates a device element with a generated ID, gives it the hardware ID, and registers it. The
  // && chain stops at the first failed step, and the list is destroyed in every case.
  static bool CreateRootDevice()
  {
    const GUID system = {0x4d36e97d, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
    HDEVINFO list = SetupDiCreateDeviceInfoList(&system, nullptr);
    if (list == INVALID_HANDLE_VALUE)
      return false;
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    std::string ids = kHardwareId;
    // The hardware ID property is a multi-string, so one NUL ends the ID and a second ends the
    // list; both bytes are part of the passed size.
    ids.append(2, '\0');
    const bool ok =
        SetupDiCreateDeviceInfoA(list, "System", &system, nullptr, nullptr, DICD_GENERATE_ID, &dev) &&
        SetupDiSetDeviceRegistryPropertyA(list, &dev, SPDRP_HARDWAREID, reinterpret_cast<const BYTE*>(ids.data()),
                                          static_cast<DWORD>(ids.size())) &&
        SetupDiCallClassInstaller(DIF_REGISTERDEVICE, list, &dev);
    SetupDiDestroyDeviceInfoList(list);
    return ok;
  }

  // Member index of the present device with our hardware ID, or -1.
  static int Find(DevInfoList list, DevInfoData* found)
  {
    auto& devices = qv::platform::TheDevices();
    for (uint32_t i = 0;; ++i) {
      DevInfoData dev{};
      long rc = devices.EnumDeviceInfo(list, i, &dev);
      if (rc == qv::platform::kErrorNoMoreItems)
        return -1;
      if (rc != 0)
        continue;
      char ids[1024] = {};
      uint32_t type = 0, required = 0;
      if (devices.GetDeviceRegistryProperty(list, dev, qv::platform::kSpdrpHardwareId, &type,
                                            reinterpret_cast<uint8_t*>(ids), sizeof ids - 2, &required) == 0 &&
          std::strcmp(ids, kHardwareId) == 0) {
        *found = dev;
        return static_cast<int>(i);
      }
    }
  }

  // Returns -2 when the device list cannot be opened, otherwise Find's index or -1.
  static int FindPresent()
  {
    auto& devices = qv::platform::TheDevices();
    DevInfoList list = 0;
    if (devices.GetClassDevs(nullptr, nullptr, kPresentAll, &list) != 0)
      return -2;
    DevInfoData dev{};
    const int index = Find(list, &dev);
    devices.DestroyDeviceInfoList(list);
    return index;
  }

  // Writes an INF whose Models section lists the test hardware ID, so the driver update can match
  // it to the created device.
  static std::string TempInf()
  {
    char dir[MAX_PATH] = {};
    GetTempPathA(sizeof dir, dir);
    const std::string path = std::string(dir) + "qv_rootdevice_test.inf";
    std::ofstream f(path, std::ios::binary);
    f << "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=System\r\n"
         "ClassGuid={4d36e97d-e325-11ce-bfc1-08002be10318}\r\nProvider=%Mfg%\r\n"
         "DriverVer=06/21/2006,1.2.3.4\r\n\r\n"
         "[Manufacturer]\r\n%Mfg%=Models,NTamd64\r\n\r\n"
         "[Models.NTamd64]\r\n%Desc%=Install,PCI\\VEN_51AB&DEV_0F0F\r\n\r\n"
         "[Install]\r\n\r\n[Install.Services]\r\nAddService=,2\r\n\r\n"
         "[Strings]\r\nMfg=\"Quorvalinde Test\"\r\nDesc=\"Quorvalinde Test Device\"\r\n";
    return path;
  }

  // Removes every matching device, one by one. The list is fetched again after each removal, and
  // the loop stops at the first failure so it cannot spin.
  void TearDown() override
  {
    // Never leave the device behind for the other tests.
    auto& devices = qv::platform::TheDevices();
    DevInfoList list = 0;
    if (devices.GetClassDevs(nullptr, nullptr, kPresentAll, &list) == 0) {
      DevInfoData dev{};
      while (Find(list, &dev) >= 0 && devices.CallClassInstaller(qv::platform::kDifRemove, list, dev) == 0) {
        devices.DestroyDeviceInfoList(list);
        if (devices.GetClassDevs(nullptr, nullptr, kPresentAll, &list) != 0)
          break;
      }
      devices.DestroyDeviceInfoList(list);
    }
    DevicesWinTest::TearDown();
  }
};

TEST_F(RootDeviceTest, CreatedDeviceIsListedInstalledAndRemoved)
{
  const size_t before = BareScan().size();
  // A device left over from an earlier run would make the count checks wrong.
  ASSERT_EQ(FindPresent(), -1);
  ASSERT_TRUE(CreateRootDevice());
  const int index = FindPresent();
  ASSERT_GE(index, 0);
  EXPECT_EQ(BareScan().size(), before + 1);

  // The scan stores it, with its hardware ID as a multi-string.
  qv::ScanObserver none;
  qv::ScanDriver(scan, none, StoreLocation());
  ASSERT_EQ(scan.Count, static_cast<int32_t>(before + 1));
  // The two %00 escapes are the multi-string's terminating NULs.
  EXPECT_STREQ(scan.Devices[index].Text[qv::kSlotHardwareId], "PCI%5CVEN%5F51AB%26DEV%5F0F0F%00%00");
  EXPECT_EQ(scan.Devices[index].Text[qv::kSlotDriver][0], 0) << "no driver yet";

  // A driver update through newdev installs the test INF on it.
  const std::string inf = TempInf();
  // reboot starts true; its value is not checked afterwards.
  bool reboot = true;
  EXPECT_EQ(qv::platform::TheDevices().UpdateDriverForPlugAndPlayDevices(kHardwareId, inf.c_str(),
                                                                         qv::platform::kInstallFlagForce, &reboot),
            0);
  qv::ScanDriver(scan, none, StoreLocation());
  // The device is looked up again, because installing may change its position in enumeration.
  const int after = FindPresent();
  ASSERT_GE(after, 0);
  EXPECT_NE(scan.Devices[after].Text[qv::kSlotDriver][0], 0) << "a driver key after the installation";
  EXPECT_STREQ(scan.Devices[after].Text[qv::kSlotDeviceDesc], "Quorvalinde%20Test%20Device%00");
  std::printf("[          ] after install: inf %s, version %s\n", scan.Devices[after].Text[qv::kSlotDriverInfFileName],
              scan.Devices[after].Text[qv::kSlotDriverInfDriverVersion]);

  // DIF_REMOVE through the layer takes it away.
  auto& devices = qv::platform::TheDevices();
  DevInfoList list = 0;
  ASSERT_EQ(devices.GetClassDevs(nullptr, nullptr, kPresentAll, &list), 0);
  DevInfoData dev{};
  ASSERT_GE(Find(list, &dev), 0);
  EXPECT_EQ(devices.CallClassInstaller(qv::platform::kDifRemove, list, dev), 0);
  devices.DestroyDeviceInfoList(list);
  // After DIF_REMOVE, the device must no longer be listed as present.
  EXPECT_EQ(FindPresent(), -1);
  EXPECT_EQ(BareScan().size(), before);
  DeleteFileA(inf.c_str());
}

}  // namespace

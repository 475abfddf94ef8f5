// The uninstall page's calls against the real service manager, registry and
// SetupAPI (wine's here): a service made in the prefix and deleted through
// the layer, its values read by type, and a root device removed after the
// identity check.
#include <windows.h>
#include <setupapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/devicescan.h"
#include "core/strtools.h"
#include "core/uninstall.h"
#include "platform/services.h"
#include "win_support.h"

namespace qv {
namespace {

constexpr char kService[] = "qvtestsvc";
constexpr char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\qvtestsvc";
constexpr char kBootService[] = "qvtestbootsvc";

std::string Encoded(const std::string& raw)
{
  std::vector<char> out(raw.size() * 3 + 1, 0);
  const int32_t n = UrlEncodeBuf(raw.data(), static_cast<int32_t>(raw.size()), out.data(),
                                 static_cast<int32_t>(out.size()));
  return std::string(out.data(), n);
}

// Whether the service manager knows the service (and has not marked it for
// deletion).
bool ServiceExists(const char* name)
{
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager)
    return false;
  SC_HANDLE service = OpenServiceA(manager, name, SERVICE_QUERY_STATUS);
  if (service)
    CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return service != nullptr;
}

void DeleteServiceIfAny(const char* name)
{
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager)
    return;
  if (SC_HANDLE service = OpenServiceA(manager, name, DELETE)) {
    DeleteService(service);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
}

// A kernel driver service of that name and start type, made afresh.
void CreateTestService(const char* name, DWORD startType)
{
  DeleteServiceIfAny(name);
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  const std::string image = std::string("C:\\windows\\system32\\drivers\\") + name + ".sys";
  // Display names are unique too: each service shows its own name.
  SC_HANDLE service = CreateServiceA(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, startType,
                                     SERVICE_ERROR_IGNORE, image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  const DWORD error = GetLastError();
  if (service)
    CloseServiceHandle(service);
  CloseServiceHandle(manager);
  ASSERT_NE(service, nullptr) << error;
}

// A demand-start kernel driver service with values of every type under its key.
class ServiceWinTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    ASSERT_NO_FATAL_FAILURE(CreateTestService(kService, SERVICE_DEMAND_START));
    ASSERT_TRUE(ServiceExists(kService));

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServiceKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    auto set = [&](const char* name, DWORD type, const std::string& data) {
      RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
    };
    set("QvText", REG_SZ, std::string("hello world", 12));
    set("QvMulti", REG_MULTI_SZ, wintest::Multi({"first", "second"}));
    set("QvNumber", REG_DWORD, std::string("\x07\0\0\0", 4));
    set("QvBig", REG_QWORD, std::string("\0\0\0\0\1\0\0\0", 8));
    set("QvBigEndian", REG_DWORD_BIG_ENDIAN, std::string("\0\0\0\1", 4));
    set("QvBlob", REG_BINARY, std::string("\1\2\xFF", 3));
    set("QvNothing", REG_SZ, std::string(1, '\0'));
    RegCloseKey(key);
  }
  void TearDown() override { DeleteServiceIfAny(kService); }
};

TEST_F(ServiceWinTest, LayerStopsAndDeletesAsTheManager)
{
  platform::Services& services = platform::TheServices();
  platform::ScHandle manager = 0, service = 0;
  // The manager opened for listing only still opens a service for deletion.
  ASSERT_EQ(services.OpenManager(platform::kScManagerEnumerateService, &manager), 0);
  EXPECT_EQ(services.Open(manager, "qvnosuchservice", platform::kServiceAllAccess, &service),
            platform::kErrorServiceDoesNotExist);
  ASSERT_EQ(services.Open(manager, "QVTESTSVC", platform::kServiceAllAccess, &service), 0);
  platform::ServiceConfig config{};
  ASSERT_EQ(services.QueryConfig(service, &config), 0);
  EXPECT_EQ(config.ServiceType, static_cast<uint32_t>(SERVICE_KERNEL_DRIVER));
  EXPECT_EQ(config.StartType, platform::kServiceDemandStart);
  EXPECT_EQ(config.ErrorControl, static_cast<uint32_t>(SERVICE_ERROR_IGNORE));
  platform::ServiceStatus status{};
  ASSERT_EQ(services.QueryStatus(service, &status), 0);
  EXPECT_EQ(status.CurrentState, platform::kServiceStopped);
  EXPECT_EQ(services.Control(service, platform::kServiceControlStop, &status), platform::kErrorServiceNotActive);
  EXPECT_EQ(services.Delete(service), 0);
  EXPECT_EQ(services.Close(service), 0);
  EXPECT_EQ(services.Close(manager), 0);
  EXPECT_FALSE(ServiceExists(kService));
}

TEST_F(ServiceWinTest, ValuesShownByType)
{
  std::vector<TUninstallRow> rows;
  AddServiceValueRows(rows, Encoded(std::string(kService) + '\0'));
  auto value = [&](const std::string& caption) -> std::string {
    for (const TUninstallRow& r : rows)
      if (r.Caption == caption)
        return r.Value + " /" + std::to_string(r.ImageIndex);
    return "<no row>";
  };
  EXPECT_EQ(value("QvText"), "hello world /1");
  EXPECT_EQ(value("QvMulti"), "first second /1");
  EXPECT_EQ(value("QvNumber"), "0x00000007 /2");
  EXPECT_EQ(value("QvBig"), "0x100000000 /2");
  EXPECT_EQ(value("QvBigEndian"), "0x01000000 /2");
  EXPECT_EQ(value("QvBlob"), "1 2 255 /2");
  EXPECT_EQ(value("QvNothing"), "<no row>");
  EXPECT_EQ(value("Type"), "0x00000001 /2") << "the kernel-driver type the manager wrote";
  EXPECT_EQ(value("Start"), "0x00000003 /2");
}

TEST_F(ServiceWinTest, DeleteDriverServerOfARecord)
{
  TScanState scan;
  scan.Capacity = 2;
  scan.Count = 2;
  scan.Devices = new TScanDeviceInfo[scan.Capacity]();
  const std::string stored = Encoded(std::string(kService) + '\0');
  std::memcpy(scan.Devices[0].Text[kSlotService], stored.data(), stored.size());
  bool ok = false;
  DeleteDriverServer(scan, 1, ok);  // no service named
  EXPECT_FALSE(ok);
  DeleteDriverServer(scan, 0, ok);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(ServiceExists(kService));
  DeleteDriverServer(scan, 0, ok);
  EXPECT_FALSE(ok) << "gone already";
}

// A root device with hardware and compatible IDs and a service, scanned and
// then removed through the identity check.
class RemovalWinTest : public ServiceWinTest {
 protected:
  static constexpr const char* kHardwareId = "PCI\\VEN_51AB&DEV_0F2A";
  void SetUp() override
  {
    ServiceWinTest::SetUp();
    wintest::FindRootDevice(kHardwareId, true);
  }
  void TearDown() override
  {
    wintest::FindRootDevice(kHardwareId, true);
    ServiceWinTest::TearDown();
  }

  // A fresh scan for each test.
  TScanState scan;

  void Scan()
  {
    ScanObserver none;
    platform::ModuleHandle setupApi = 0;
    ScanDriver(scan, none, LookUpInfDriverStoreLocation(platform::TheProcess(), setupApi));
  }

  // The record of the test device after a fresh scan, or -1.
  int32_t ScanAndFind()
  {
    Scan();
    const int member = wintest::FindRootDevice(kHardwareId);
    for (int32_t i = 0; i < scan.Count; ++i)
      if (scan.Devices[i].DeviceNumber == member + 1)
        return i;
    return -1;
  }

  // The records of the last scan whose stored hardware IDs are the test
  // device's alone, in member order.
  std::vector<int32_t> TestRecords() const
  {
    const std::string stored = Encoded(wintest::Multi({kHardwareId}));
    std::vector<int32_t> records;
    for (int32_t i = 0; i < scan.Count; ++i)
      if (stored == scan.Devices[i].Text[kSlotHardwareId])
        records.push_back(i);
    return records;
  }
};

// Removes the present device of that instance ID with plain SetupAPI calls.
bool RemoveByInstanceId(const char* instanceId)
{
  HDEVINFO list = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  if (list == INVALID_HANDLE_VALUE)
    return false;
  SP_DEVINFO_DATA dev{};
  dev.cbSize = sizeof dev;
  const bool ok = SetupDiOpenDeviceInfoA(list, instanceId, nullptr, 0, &dev) &&
                  SetupDiCallClassInstaller(DIF_REMOVE, list, &dev);
  SetupDiDestroyDeviceInfoList(list);
  return ok;
}

TEST_F(RemovalWinTest, IdentityCheckThenRemoval)
{
  ASSERT_TRUE(wintest::CreateRootDevice({{SPDRP_HARDWAREID, wintest::Multi({kHardwareId, "PCI\\VEN_51AB"})},
                                         {SPDRP_COMPATIBLEIDS, wintest::Multi({"PCI\\CC_0F2A"})},
                                         {SPDRP_SERVICE, std::string(kService) + '\0'}}));
  int32_t index = ScanAndFind();
  ASSERT_GE(index, 0);
  TScanDeviceInfo& record = scan.Devices[index];
  EXPECT_STREQ(record.Text[kSlotService], "qvtestsvc%00");

  // The device's rows end with its service's values.
  const std::vector<TUninstallRow> rows = UninstallDeviceRows(record);
  bool sawService = false, sawValue = false;
  for (const TUninstallRow& r : rows) {
    sawService |= r.Caption == "Service Registry Info" && r.Value == kService;
    sawValue |= r.Caption == "QvNumber" && r.Value == "0x00000007";
  }
  EXPECT_TRUE(sawService);
  EXPECT_TRUE(sawValue);

  // Other IDs stored (the list changed since the scan): nothing removed.
  std::strcpy(record.Text[kSlotHardwareId], "PCI%5CVEN%5F51AB%26DEV%5F9999%00%00");
  std::strcpy(record.Text[kSlotCompatibleIds], "PCI%5CCC%5F9999%00%00");
  bool ok = true;
  UninstallDriver(scan, index, ok);
  EXPECT_FALSE(ok);
  EXPECT_GE(wintest::FindRootDevice(kHardwareId), 0);

  // Compatible IDs alone, in other letter case, identify it.
  std::memset(record.Text[kSlotHardwareId], 0, kScanSlotSize);
  std::strcpy(record.Text[kSlotCompatibleIds], "pci%5ccc%5f0f2a%00%00");
  UninstallDriver(scan, index, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(wintest::FindRootDevice(kHardwareId), -1);
  EXPECT_TRUE(ServiceExists(kService)) << "the driver button leaves the service";

  // With the service too.
  ASSERT_TRUE(wintest::CreateRootDevice({{SPDRP_HARDWAREID, wintest::Multi({kHardwareId, "PCI\\VEN_51AB"})},
                                         {SPDRP_SERVICE, std::string(kService) + '\0'}}));
  index = ScanAndFind();
  ASSERT_GE(index, 0);
  UninstallDriver(scan, index, ok);
  EXPECT_TRUE(ok);
  DeleteDriverServer(scan, index, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(wintest::FindRootDevice(kHardwareId), -1);
  EXPECT_FALSE(ServiceExists(kService));
}

// Two devices of one model: when the first leaves, the second moves up to its
// member index with the same IDs, and only the instance ID the scan kept
// tells them apart.
TEST_F(RemovalWinTest, TheInstanceIdTellsIdenticalDevicesApart)
{
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(wintest::CreateRootDevice(
        {{SPDRP_HARDWAREID, wintest::Multi({kHardwareId})}, {SPDRP_COMPATIBLEIDS, wintest::Multi({"PCI\\CC_0F2A"})}}));
  Scan();
  std::vector<int32_t> records = TestRecords();
  ASSERT_EQ(records.size(), 2u);
  const std::string first = scan.InstanceIds[records[0]];
  const std::string second = scan.InstanceIds[records[1]];
  EXPECT_FALSE(first.empty());
  EXPECT_NE(first, second);

  ASSERT_TRUE(RemoveByInstanceId(first.c_str()));
  ASSERT_EQ(wintest::FindRootDevice(kHardwareId), scan.Devices[records[0]].DeviceNumber - 1)
      << "the second device moved up to the first one's member index";
  bool ok = true;
  UninstallDriver(scan, records[0], ok);
  EXPECT_FALSE(ok);
  EXPECT_GE(wintest::FindRootDevice(kHardwareId), 0) << "the second device stays";

  Scan();
  records = TestRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(std::string(scan.InstanceIds[records[0]]), second);
  UninstallDriver(scan, records[0], ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(wintest::FindRootDevice(kHardwareId), -1);
}

TEST_F(RemovalWinTest, AServiceOfTwoDevicesStaysUntilTheLastOneGoes)
{
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(wintest::CreateRootDevice(
        {{SPDRP_HARDWAREID, wintest::Multi({kHardwareId})}, {SPDRP_SERVICE, std::string(kService) + '\0'}}));
  Scan();
  std::vector<int32_t> records = TestRecords();
  ASSERT_EQ(records.size(), 2u);
  bool ok = false;
  UninstallDriver(scan, records[0], ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(RemoveDriverService(scan, records[0]), TServiceRemoval::Failed);
  EXPECT_TRUE(ServiceExists(kService)) << "the other device still uses it";

  Scan();
  records = TestRecords();
  ASSERT_EQ(records.size(), 1u);
  UninstallDriver(scan, records[0], ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(RemoveDriverService(scan, records[0]), TServiceRemoval::Deleted);
  EXPECT_FALSE(ServiceExists(kService));
}

TEST_F(RemovalWinTest, ABootStartServiceStays)
{
  struct Cleanup {
    ~Cleanup() { DeleteServiceIfAny(kBootService); }
  } cleanup;
  ASSERT_NO_FATAL_FAILURE(CreateTestService(kBootService, SERVICE_BOOT_START));
  ASSERT_TRUE(wintest::CreateRootDevice(
      {{SPDRP_HARDWAREID, wintest::Multi({kHardwareId})}, {SPDRP_SERVICE, std::string(kBootService) + '\0'}}));
  const int32_t index = ScanAndFind();
  ASSERT_GE(index, 0);
  bool ok = false;
  UninstallDriver(scan, index, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(RemoveDriverService(scan, index), TServiceRemoval::Failed);
  EXPECT_TRUE(ServiceExists(kBootService));
}

}  // namespace
}  // namespace qv

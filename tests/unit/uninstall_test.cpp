// The uninstall page's logic: the rows a device shows, the service values by
// type, the identity check before a removal, the service deletion and the
// report, against fake devices, registry and service manager.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/devicetree.h"
#include "core/uninstall.h"
#include "support/devices_fake.h"
#include "support/fake_registry.h"
#include "support/services_fake.h"
#include "support/stored_text.h"

namespace qv {
namespace {

using platform::kHKeyLocalMachine;
using test::Encode;
using test::MultiString;

// The values set under this key are the ones AddServiceValueRows shows for the service text qvsvc,
// which it opens as the services prefix followed by that text.
constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\qvsvc";

// Each test gets a new fixture, so records written by one test never reach another; tests that
// scan build their own TScanState instead.
class UninstallTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Eight records cover every index the tests use as a real record; an index such as 7 is still
    // refused because it lies past Count, not past Capacity.
    scan.Capacity = 8;
    // The trailing () value-initializes every record and instance ID, so untouched slots read as
    // empty text and zero numbers.
    scan.Devices = new TScanDeviceInfo[scan.Capacity]();
    scan.InstanceIds = new TDeviceInstanceId[scan.Capacity]();
  }

  // A fresh scan for each test.
  TScanState scan;

  static void Store(TScanDeviceInfo& r, int32_t slot, const std::string& stored)
  {
    // Zeroing the whole slot first ends the text at the copied length and wipes a longer value
    // left by an earlier loop pass, such as "Friendly%00" followed by an empty friendly name;
    // callers keep stored within kScanSlotSize bytes.
    std::memset(r.Text[slot], 0, kScanSlotSize);
    std::memcpy(r.Text[slot], stored.data(), stored.size());
  }

  // Record `index` as the scan leaves it for present member `member`.
  TScanDeviceInfo& Record(int32_t index, int32_t member, const std::vector<std::string>& hardwareIds,
                          const std::vector<std::string>& compatibleIds = {})
  {
    // Only the ID slots, the position and Pending are set; the other slots keep what the fixture
    // or an earlier call left, and later code in the same test relies on that.
    TScanDeviceInfo& r = scan.Devices[index];
    Store(r, kSlotHardwareId, MultiString(hardwareIds));
    Store(r, kSlotCompatibleIds, MultiString(compatibleIds));
    // DeviceNumber is the member index plus one: member 1 gives 2, and RemovalFailures sets 2 on a
    // one-device list to name a member that does not exist.
    r.DeviceNumber = member + 1;
    r.Pending = -1;
    // Count only grows, so writing record 2 also brings records 0 and 1 into the scan's range.
    if (scan.Count <= index)
      scan.Count = index + 1;
    return r;
  }

  // Returns the first row with that caption; the "<no row>" marker tells a missing row from a row
  // whose value is empty.
  static std::string Value(const std::vector<TUninstallRow>& rows, const std::string& caption)
  {
    for (const TUninstallRow& row : rows)
      if (row.Caption == caption)
        return row.Value;
    return "<no row>";
  }
};

// From the cases: escapes are decoded, NULs inside a multi-string become single blanks, NULs,
// blanks and control bytes at the ends are dropped, text left empty adds no row, and the value is
// cut to 2047 characters.
TEST_F(UninstallTest, ItemValueIsCleanedDecodedAndCut)
{
  // In the last case the input is 2046 letters plus a three-character escape, 2049 in all; only
  // 2047 encoded characters fit, so the escape is broken off and the row keeps just the 2046
  // letters.
  struct Case {
    const char* name;
    std::string value;
    std::string shown;  // empty: no row
  } cases[] = {
      {"string with its NUL", "USB%20Root%20Hub%00", "USB Root Hub"},
      {"multi-string", "PCI%5CA%00PCI%5CB%00%00", "PCI\\A PCI\\B"},
      {"only NULs and blanks", "%00%20%00%00", ""},
      {"empty", "", ""},
      {"plain text", "0x00000001", "0x00000001"},
      {"control bytes at the ends", "%09%0Ax%0D", "x"},
      {"longer than the buffer", std::string(3000, 'x'), std::string(2047, 'x')},
      {"escape cut by the buffer", std::string(2046, 'a') + "%41", std::string(2046, 'a')},
  };
  for (const Case& c : cases) {
    std::vector<TUninstallRow> rows;
    AddUninstallItem(rows, "Cap", c.value, 3);
    if (c.shown.empty()) {
      EXPECT_TRUE(rows.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0].Value, c.shown) << c.name;
    EXPECT_EQ(rows[0].Caption, "Cap");
    EXPECT_EQ(rows[0].ImageIndex, 3);
  }
  std::vector<TUninstallRow> rows;
  // A negative image index, here -4, is stored as kRowImageNone, while the 3 used above passes
  // through unchanged.
  AddUninstallItem(rows, "x", "y", -4);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ImageIndex, kRowImageNone);
}

// The Driver Info row takes the friendly name, or the description when that is empty, and comes
// first without a picture; with both empty there is no such row.
TEST_F(UninstallTest, DeviceRowsInOrderWithTheDisplayName)
{
  struct Case {
    std::string friendly, description, driverInfo;
  } cases[] = {
      {"Friendly%00", "Described%00", "Friendly"},
      {"", "Described%00", "Described"},
      {"", "", ""},
  };
  // Each pass rewrites record 0 in place, relying on Store's zeroing so one case's names do not
  // leak into the next.
  for (const Case& c : cases) {
    TScanDeviceInfo& r = Record(0, 0, {"PCI\\VEN_1"});
    Store(r, kSlotFriendlyName, c.friendly);
    Store(r, kSlotDeviceDesc, c.description);
    // The class text is stored with its terminating NUL, as a property string is read; the row
    // shows it without.
    Store(r, kSlotClass, Encode(std::string("System", 7)));
    Store(r, kSlotDriverInfDriverBackInfPath, Encode("C:\\store\\p\\oem1.inf"));
    const std::vector<TUninstallRow> rows = UninstallDeviceRows(r);
    ASSERT_FALSE(rows.empty());
    if (c.driverInfo.empty()) {
      EXPECT_EQ(Value(rows, "Driver Info"), "<no row>");
    } else {
      EXPECT_EQ(rows[0].Caption, "Driver Info");
      EXPECT_EQ(rows[0].Value, c.driverInfo);
      EXPECT_EQ(rows[0].ImageIndex, kRowImageNone);
    }
    // The description and the friendly name have no row of their own.
    EXPECT_EQ(Value(rows, "DEVICEDESC"), "<no row>");
    EXPECT_EQ(Value(rows, "FRIENDLYNAME"), "<no row>");
  }

  // After the loop record 0 still holds the last case's empty names, so this list starts at CLASS
  // with no Driver Info row.
  TScanDeviceInfo& r = scan.Devices[0];
  Store(r, kSlotService, Encode(std::string("qvsvc", 6)));
  Store(r, kSlotDriverInfDriverVersion, Encode("1.2.3.4"));
  const std::vector<TUninstallRow> rows = UninstallDeviceRows(r);
  std::vector<std::string> captions;
  for (const TUninstallRow& row : rows)
    captions.push_back(row.Caption);
  // The empty compatible-ID slot gives no row; with a service stored, the list ends with the
  // unpictured separator and a Service Registry Info row that carries the decoded name.
  const std::vector<std::string> expected = {"CLASS", "HARDWAREID", "SERVICE", "DriverVersion", "DriverBackInfPath",
                                             "-", "Service Registry Info"};
  EXPECT_EQ(captions, expected);
  EXPECT_EQ(Value(rows, "HARDWAREID"), "PCI\\VEN_1");
  EXPECT_EQ(Value(rows, "DriverBackInfPath"), "C:\\store\\p\\oem1.inf");
  EXPECT_EQ(Value(rows, "Service Registry Info"), "qvsvc");
  // Property rows carry kRowImageProperty; the separator and the service heading carry
  // kRowImageNone.
  EXPECT_EQ(rows[0].ImageIndex, kRowImageProperty);
  EXPECT_EQ(rows[5].ImageIndex, kRowImageNone);
  EXPECT_EQ(rows[6].ImageIndex, kRowImageNone);
}

// Builds the n low bytes of v, least significant first, as a little-endian registry value: Le(1,
// 4) gives bytes 01 00 00 00 and Le(1ull << 32, 8) gives 00 00 00 00 01 00 00 00.
std::string Le(uint64_t v, int n)
{
  std::string s;
  for (int i = 0; i < n; ++i)
    s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// From the cases: DWORDs show as 0x and eight upper-case hex digits and QWORDs as at least eight
// (10 gives 0x0000000A, 2^32 gives 0x100000000), raw and binary data as decimal bytes; a DWORD
// shorter than four bytes, an empty or NUL-only string and data of 10240 bytes or more add no row.
TEST_F(UninstallTest, ServiceValuesByType)
{
  test::FakeRegistry registry;
  // image is the expected picture: 1 for the string types, 2 for numbers and bytes. In the Ansi
  // case each byte above 0x7F comes out as a two-byte UTF-8 sequence.
  struct Case {
    const char* name;
    uint32_t type;
    std::string data;
    std::string shown;  // "" : no row
    int32_t image;
  } cases[] = {
      {"DisplayName", platform::kRegSz, std::string("Quorvalinde Service", 20), "Quorvalinde Service", 1},
      {"ImagePath", platform::kRegExpandSz, std::string("%SystemRoot%\\qv.sys", 20), "%SystemRoot%\\qv.sys", 1},
      {"DependOnService", platform::kRegMultiSz, std::string("RpcSs\0Tcpip\0\0", 13), "RpcSs Tcpip", 1},
      {"Ansi", platform::kRegSz, std::string("\xE9t\xE9", 4), "\xC3\xA9t\xC3\xA9", 1},
      {"Start", platform::kRegDword, Le(1, 4), "0x00000001", 2},
      {"BigEndian", platform::kRegDwordBigEndian, std::string("\0\0\0\1", 4), "0x01000000", 2},
      {"Wide", platform::kRegQword, Le(1ull << 32, 8), "0x100000000", 2},
      {"Small64", platform::kRegQword, Le(10, 8), "0x0000000A", 2},
      {"Negative", platform::kRegQword, Le(~1ull, 8), "0xFFFFFFFFFFFFFFFE", 2},
      {"Short", platform::kRegDword, std::string("\1\2\3", 3), "", 2},
      {"Raw", platform::kRegNone, std::string("\1\2\xFF", 3), "1 2 255", 2},
      {"Bytes", platform::kRegBinary, std::string("\0\x10", 2), "0 16", 2},
      {"EmptySz", platform::kRegSz, std::string(), "", 1},
      {"NulOnly", platform::kRegSz, std::string(1, '\0'), "", 1},
      {"Longest", platform::kRegBinary, std::string(10239, '\1'), "1 1 1", 2},
      {"TooLong", platform::kRegBinary, std::string(10240, '\1'), "", 2},
  };
  // Values are set in case order, and the checks below walk the rows in that same order, so they
  // expect the rows to follow the order the values were stored in.
  for (const Case& c : cases)
    registry.SetValue(kHKeyLocalMachine, kServiceKey, c.name, c.type, c.data);

  std::vector<TUninstallRow> rows;
  // The service text is passed in its stored Encode form with its NUL, as the scan keeps it.
  AddServiceValueRows(rows, Encode(std::string("qvsvc", 6)));
  // The key is closed again after reading, checked through the fake's count of open handles.
  EXPECT_EQ(registry.OpenHandleCount(), 0) << "the key is closed";
  // next advances only for cases expected to show, so a row for a left-out value would shift every
  // later comparison and fail the final count.
  size_t next = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.shown.empty())
      continue;
    ASSERT_LT(next, rows.size());
    const TUninstallRow& row = rows[next++];
    EXPECT_EQ(row.Caption, c.name);
    // The 10239-byte value would format as far more than 2047 characters, so only its length and
    // its "1 1 1" start are compared.
    if (std::string(c.name) == "Longest") {
      EXPECT_EQ(row.Value.size(), 2047u) << "cut to the item buffer";
      EXPECT_EQ(row.Value.compare(0, 5, c.shown), 0);
    } else {
      EXPECT_EQ(row.Value, c.shown);
    }
    EXPECT_EQ(row.ImageIndex, c.image);
  }
  EXPECT_EQ(next, rows.size()) << "no row for the values left out";
}

TEST_F(UninstallTest, ServiceValueNamesAndMissingKeys)
{
  test::FakeRegistry registry;
  // A name with blanks at its ends is its own value; the unnamed default value
  // shows with an empty caption.
  registry.SetValue(kHKeyLocalMachine, kServiceKey, " Group ", platform::kRegSz, std::string("padded", 7));
  registry.SetValue(kHKeyLocalMachine, kServiceKey, "Group", platform::kRegSz, std::string("plain", 6));
  registry.SetValue(kHKeyLocalMachine, kServiceKey, "", platform::kRegSz, std::string("default", 8));
  std::vector<TUninstallRow> rows;
  // The name is given in upper case here, and the values under the lower-case key are still found.
  AddServiceValueRows(rows, Encode(std::string("QVSVC", 6)));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Caption, "Group");
  EXPECT_EQ(rows[0].Value, "padded");
  EXPECT_EQ(rows[1].Caption, "Group");
  EXPECT_EQ(rows[1].Value, "plain");
  EXPECT_EQ(rows[2].Caption, "");
  EXPECT_EQ(rows[2].Value, "default");

  // No such service key: no rows. An empty service text opens the services
  // key itself.
  rows.clear();
  // With no key of that name the open fails and no rows are added; no handle is left open, as the
  // count below checks.
  AddServiceValueRows(rows, Encode(std::string("missing", 8)));
  AddServiceValueRows(rows, "");
  EXPECT_TRUE(rows.empty());
  ASSERT_FALSE(registry.OpenCalls().empty());
  // The last open is the one for the empty text, so the path is the services prefix followed
  // directly by the decoded service text.
  EXPECT_EQ(registry.OpenCalls().back().subKey, "SYSTEM\\CurrentControlSet\\Services\\");
  EXPECT_EQ(registry.OpenHandleCount(), 0);
}

// A multi-string property as SetupAPI returns it.
test::FakeProperty Ids(const std::vector<std::string>& ids)
{
  // Each ID gets its NUL and one more NUL ends the list: {"A", "B"} gives A\0B\0\0, and an empty
  // list gives a lone NUL.
  std::string s;
  for (const std::string& id : ids)
    s += id + std::string(1, '\0');
  return test::FakeProperty{platform::kRegMultiSz, s + std::string(1, '\0')};
}

// From the cases: removal needs the device's hardware IDs to equal the stored list in full,
// ignoring letter case, and the instance IDs to equal, ignoring case; with no hardware IDs on
// either side the compatible IDs decide, equal compatible IDs never make up for different hardware
// IDs, and an empty store, an empty stored instance or an unreadable current instance refuse.
TEST_F(UninstallTest, IdentityCheckBeforeRemoval)
{
  const std::string stick = "USBSTOR\\DISK&VEN_QV&PROD_STICK\\0001";
  const std::string pci = "PCI\\VEN_1\\3&11583659&0&00";
  struct Case {
    const char* name;
    std::vector<std::string> storedHw, storedCompat;
    std::string storedInstance;
    std::vector<std::string> deviceHw, deviceCompat;
    std::string deviceInstance;
    bool removed;
  } cases[] = {
      {"same hardware IDs", {"PCI\\VEN_1", "PCI\\CC_03"}, {}, pci, {"PCI\\VEN_1", "PCI\\CC_03"}, {}, pci, true},
      {"letter case differs", {"pci\\ven_abc"}, {}, pci, {"PCI\\VEN_ABC"}, {}, pci, true},
      {"compatible IDs alone", {}, {"USB\\Class_03"}, pci, {}, {"USB\\Class_03"}, pci, true},
      // Compatible IDs are class-wide: another stick of the class has the same.
      {"hardware differ, compatible same", {"PCI\\VEN_1"}, {"C"}, pci, {"PCI\\VEN_2"}, {"C"}, pci, false},
      {"another device now", {"PCI\\VEN_1"}, {"C1"}, pci, {"PCI\\VEN_2"}, {"C2"}, pci, false},
      {"one more ID on the device", {"PCI\\VEN_1"}, {}, pci, {"PCI\\VEN_1", "PCI\\VEN_12"}, {}, pci, false},
      {"nothing stored", {}, {}, pci, {"PCI\\VEN_1"}, {"C"}, pci, false},
      // Without the instance ID an identical device cannot be told apart.
      {"no instance kept", {"PCI\\VEN_1", "PCI\\CC_03"}, {}, "", {"PCI\\VEN_1", "PCI\\CC_03"}, {}, pci, false},
      {"no instance kept, none readable", {"PCI\\VEN_1"}, {}, "", {"PCI\\VEN_1"}, {}, "", false},
      {"same instance and IDs",
       {"USBSTOR\\DISK"},
       {"USBSTOR\\RAW"},
       stick,
       {"USBSTOR\\DISK"},
       {"USBSTOR\\RAW"},
       stick,
       true},
      {"instance in other letter case",
       {"USBSTOR\\DISK"},
       {},
       stick,
       {"USBSTOR\\DISK"},
       {},
       "usbstor\\disk&ven_qv&prod_stick\\0001",
       true},
      // Two sticks of one make and model differ only in their instance IDs.
      {"identical device, other instance",
       {"USBSTOR\\DISK"},
       {"USBSTOR\\RAW"},
       stick,
       {"USBSTOR\\DISK"},
       {"USBSTOR\\RAW"},
       "USBSTOR\\DISK&VEN_QV&PROD_STICK\\0002",
       false},
      {"same instance, other IDs", {"USBSTOR\\DISK"}, {}, stick, {"USBSTOR\\OTHER"}, {}, stick, false},
      {"instance unreadable now", {"USBSTOR\\DISK"}, {}, stick, {"USBSTOR\\DISK"}, {}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeDevices fake;
    test::ScopedFakeDevices use(fake);
    // Member 0 comes first, so the device under test is member 1 while its record sits at index 2,
    // keeping record index and member index apart.
    fake.Add();  // member 0: some other device
    test::FakeDevice& d = fake.Add();
    if (!c.deviceHw.empty())
      d.Properties[platform::kSpdrpHardwareId] = Ids(c.deviceHw);
    if (!c.deviceCompat.empty())
      d.Properties[platform::kSpdrpCompatibleIds] = Ids(c.deviceCompat);
    d.InstanceId = c.deviceInstance;
    // An empty instance ID also makes the instance-ID call fail, so those cases read as unreadable
    // rather than as an empty ID.
    if (c.deviceInstance.empty())
      fake.Fail(test::FakeCall::GetInstanceId, platform::kErrorNoSuchDevInst);
    const uint32_t devInst = d.DevInst;
    // Record 2 gets DeviceNumber 2 and so points at member 1.
    Record(2, 1, c.storedHw, c.storedCompat);
    // The stored instance goes into the record's own instance slot, zero-filled first so an empty
    // string stays empty.
    std::memset(scan.InstanceIds[2], 0, kInstanceIdSize);
    std::memcpy(scan.InstanceIds[2], c.storedInstance.data(), c.storedInstance.size());
    // ok starts true, so a false result shows that UninstallDriver set it.
    bool ok = true;
    UninstallDriver(scan, 2, ok);
    EXPECT_EQ(ok, c.removed);
    // Removed lists the DevInst of each removed device, so a refusal must leave it empty.
    EXPECT_EQ(fake.Removed, c.removed ? std::vector<uint32_t>{devInst} : std::vector<uint32_t>{});
    // Every device list made for the check is destroyed again, whether the removal happened or was
    // refused.
    EXPECT_TRUE(fake.OpenLists.empty()) << "the device list is destroyed";
  }
}

// The scan kept no instance ID for the records (the call failed, or the ID
// was too long to keep whole): when the first of two identical sticks leaves,
// the second moves up to its member index and must not be taken for it.
TEST_F(UninstallTest, ARecordWithoutAnInstanceIdRemovesNothing)
{
  // scanError is given to the fake as the instance-ID call's failure; 0 lets the call succeed, so
  // in the second case the ID is read but is longer than kInstanceIdSize.
  struct Case {
    const char* name;
    long scanError;      // the instance-ID call during the scan
    std::string prefix;  // of both instance IDs
  } cases[] = {
      {"the call failed", 31, "USB\\VID_0001&PID_0001\\"},
      {"too long to keep", 0, "USB\\VID_0001&PID_0001\\" + std::string(kInstanceIdSize, 'X')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeDevices fake;
    test::ScopedFakeDevices use(fake);
    for (const char* serial : {"A1", "B2"}) {
      test::FakeDevice& d = fake.Add();
      d.Properties[platform::kSpdrpHardwareId] = Ids({"USB\\VID_0001&PID_0001"});
      d.InstanceId = c.prefix + serial;
    }
    fake.Fail(test::FakeCall::GetInstanceId, c.scanError);
    TScanState state;
    ScanObserver none;
    // Both devices are read from the fake with an empty observer.
    ScanDriver(state, none, nullptr);
    ASSERT_EQ(state.Count, 2);
    // In both cases the scan keeps an empty instance ID for the record rather than a cut one.
    ASSERT_STREQ(state.InstanceIds[0], "");
    fake.Fail(test::FakeCall::GetInstanceId, 0);  // readable again at removal

    // Erasing shifts the devices: B is now member 0, the member that record 0 points at.
    fake.Devices.erase(fake.Devices.begin());  // A leaves, B moves up
    bool ok = true;
    // Record 0's hardware IDs match B's, so only the missing instance ID stops the removal.
    UninstallDriver(state, 0, ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(fake.Removed.empty());
    // The class installer is never reached: the refusal comes before any removal attempt.
    EXPECT_EQ(fake.Calls(test::FakeCall::CallClassInstaller), 0);
    EXPECT_TRUE(fake.OpenLists.empty());
  }
}

// The fault as a user meets it: two USB sticks of other makes share their
// compatible IDs; the first one leaves after the scan and the second moves up
// to its member index.
TEST_F(UninstallTest, ADeviceThatLeftIsNotTakenForTheOneThatMovedUp)
{
  // In both kinds the two sticks share compatible IDs and differ in instance IDs; only with
  // identicalSticks false do their hardware IDs differ too.
  for (bool identicalSticks : {false, true}) {
    SCOPED_TRACE(identicalSticks ? "two sticks of one model" : "sticks of two makes");
    test::FakeDevices fake;
    test::ScopedFakeDevices use(fake);
    const std::vector<std::string> compatible = {"USB\\Class_08&SubClass_06&Prot_50", "USB\\Class_08"};
    for (const char* serial : {"A1", "B2"}) {
      test::FakeDevice& d = fake.Add();
      d.Properties[platform::kSpdrpHardwareId] = Ids(
          {identicalSticks ? "USB\\VID_0001&PID_0001" : std::string("USB\\VID_0001&PID_00") + serial});
      d.Properties[platform::kSpdrpCompatibleIds] = Ids(compatible);
      d.InstanceId = std::string("USB\\VID_0001&PID_0001\\") + serial;
    }
    TScanState state;
    ScanObserver none;
    ScanDriver(state, none, nullptr);
    ASSERT_EQ(state.Count, 2);
    EXPECT_STREQ(state.InstanceIds[0], "USB\\VID_0001&PID_0001\\A1");
    EXPECT_STREQ(state.InstanceIds[1], "USB\\VID_0001&PID_0001\\B2");

    // B's DevInst is taken before the erase, which moves B to member 0.
    const uint32_t stickB = fake.Devices[1].DevInst;
    fake.Devices.erase(fake.Devices.begin());  // stick A leaves
    bool ok = true;
    // Record 0 names member 0, where B now sits; B's instance ID ends in B2 while A1 was stored,
    // so both kinds are refused.
    UninstallDriver(state, 0, ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(fake.Removed.empty());
    // Stick B is still found at its own record.
    UninstallDriver(state, 1, ok);
    // Record 1 still holds DeviceNumber 2, a member index past the now one-device list.
    EXPECT_FALSE(ok) << "its member index is gone";
    // Pointing record 1 at member 0 by hand: the lookup goes by member index alone, and the
    // identity check then accepts B, whose IDs and instance match the record.
    state.Devices[1].DeviceNumber = 1;
    UninstallDriver(state, 1, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(fake.Removed, std::vector<uint32_t>{stickB});
  }
}

TEST_F(UninstallTest, RemovalFailures)
{
  test::FakeDevices fake;
  test::ScopedFakeDevices use(fake);
  test::FakeDevice& d = fake.Add();
  d.Properties[platform::kSpdrpHardwareId] = test::MultiSz({"PCI\\VEN_1"});
  d.InstanceId = "PCI\\VEN_1\\0";
  Record(0, 0, {"PCI\\VEN_1"});
  std::strcpy(scan.InstanceIds[0], "PCI\\VEN_1\\0");
  bool ok = true;

  // The member index is gone from the list.
  scan.Devices[0].DeviceNumber = 2;
  UninstallDriver(scan, 0, ok);
  EXPECT_FALSE(ok);
  scan.Devices[0].DeviceNumber = 1;

  // The list cannot be made; the class installer refuses.
  fake.Fail(test::FakeCall::GetClassDevs, 5);
  ok = true;
  UninstallDriver(scan, 0, ok);
  EXPECT_FALSE(ok);
  fake.Fail(test::FakeCall::GetClassDevs, 0);
  fake.Fail(test::FakeCall::CallClassInstaller, 5);
  ok = true;
  UninstallDriver(scan, 0, ok);
  EXPECT_FALSE(ok);
  // A single call: the refused class installer call is not repeated.
  EXPECT_EQ(fake.Calls(test::FakeCall::CallClassInstaller), 1);
  fake.Fail(test::FakeCall::CallClassInstaller, 0);

  // Records outside the last scan are never read.
  const int before = fake.Calls(test::FakeCall::GetClassDevs);
  // -1, 1 (equal to Count), 7 (inside Capacity but past Count) and 100 are refused before any
  // device list is made, as the unchanged call count shows.
  for (int32_t index : {-1, 1, 7, 100}) {
    ok = true;
    UninstallDriver(scan, index, ok);
    EXPECT_FALSE(ok) << index;
  }
  EXPECT_EQ(fake.Calls(test::FakeCall::GetClassDevs), before);
  EXPECT_TRUE(fake.Removed.empty());
  EXPECT_TRUE(fake.OpenLists.empty());

  // And now it works.
  UninstallDriver(scan, 0, ok);
  // ok was false from the loop and the success sets it to true, so UninstallDriver writes ok on
  // both outcomes.
  EXPECT_TRUE(ok);
  EXPECT_EQ(fake.Removed.size(), 1u);
}

TEST_F(UninstallTest, ServiceDeletion)
{
  struct Case {
    const char* name;
    std::string storedService;
    bool exists;
    long managerError, deleteError;
    bool deleted;
  } cases[] = {
      {"running service", Encode(std::string("qvsvc", 6)), true, 0, 0, true},
      {"no such service", Encode(std::string("other", 6)), true, 0, 0, false},
      {"device without a service", "", true, 0, 0, false},
      {"manager refused", Encode(std::string("qvsvc", 6)), true, 5, 0, false},
      {"delete refused", Encode(std::string("qvsvc", 6)), true, 0, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeServices services;
    // The fake registers QvSvc while the records name qvsvc, and the running-service case still
    // deletes it.
    test::FakeService& s = services.Add("QvSvc");
    s.DeleteError = c.deleteError;
    services.ManagerError = c.managerError;
    TScanDeviceInfo& r = Record(0, 0, {"X"});
    Store(r, kSlotService, c.storedService);
    // ok starts opposite to the expected result, so the check proves that DeleteDriverServer set
    // it.
    bool ok = !c.deleted;
    DeleteDriverServer(scan, 0, ok);
    EXPECT_EQ(ok, c.deleted);
    EXPECT_EQ(services.Find("qvsvc") == nullptr, c.deleted);
    EXPECT_EQ(services.OpenHandles(), 0) << "every handle closed";
    // The manager is opened exactly once with enumerate access in every case, even for a device
    // without a service and when that open is refused.
    ASSERT_EQ(services.ManagerAccess.size(), 1u);
    EXPECT_EQ(services.ManagerAccess[0], platform::kScManagerEnumerateService);
    if (c.storedService.empty()) {
      EXPECT_TRUE(services.Opened.empty()) << "no service opened without a name";
    }
    // Whenever the deletion was attempted, including when the delete itself was refused, one stop
    // was sent and the service was opened with all access.
    if (c.deleted || c.deleteError) {
      EXPECT_EQ(s.StopsSent, 1);
      EXPECT_EQ(s.OpenAccess, platform::kServiceAllAccess);
    }
    // Asked again (the service is gone when it was deleted): a device without
    // a service is told from a service that stayed.
    const TServiceRemoval again = RemoveDriverService(scan, 0);
    // A second call gives NoService only for a record without a service text; a service that is
    // gone or never existed gives Failed.
    EXPECT_EQ(again, c.storedService.empty() ? TServiceRemoval::NoService : TServiceRemoval::Failed);
  }
}

// After the removal: a service that another present device names, or that
// starts at boot or with the system, stays.
TEST_F(UninstallTest, ServiceKeptWhileAnotherDeviceOrTheStartNeedsIt)
{
  // From the cases: demand and automatic start services are deleted when no other present device
  // names them; boot or system start, an unreadable start type, or another device naming the
  // service in any letter case keeps it; a longer name such as USBSTOR2 does not count, and a
  // listed device whose instance equals the stored one, ignoring case, is taken as the removed
  // device itself.
  const std::string removed = "USBSTOR\\DISK&VEN_QV\\A1";
  struct Present {
    std::string service, instance;
    long enumError = 0;  // the device cannot be taken from the list
  };
  // Any doubt keeps the service: no stored instance, a device list that cannot be made, a device
  // that cannot be taken from it, failed property reads, or a service name too long to read whole.
  struct Case {
    const char* name;
    uint32_t startType;
    long configError;
    std::vector<Present> present;  // the present devices after the removal
    std::string storedInstance;
    long listError;
    bool deleted;
    long propertyError = 0;  // every property read fails
  } cases[] = {
      {"demand start, no other user", 3, 0, {{"", "ROOT\\X\\0000"}, {"disk", "ROOT\\Y\\0000"}}, removed, 0, true},
      {"automatic start", 2, 0, {}, removed, 0, true},
      {"boot start", 0, 0, {}, removed, 0, false},
      {"system start", 1, 0, {}, removed, 0, false},
      {"start type unreadable", 3, 5, {}, removed, 0, false},
      {"another stick on the service", 3, 0, {{"USBSTOR", "USBSTOR\\DISK&VEN_QV\\B2"}}, removed, 0, false},
      {"named in other letter case", 3, 0, {{"usbstor", "USBSTOR\\DISK&VEN_QV\\B2"}}, removed, 0, false},
      {"a longer name only", 3, 0, {{"USBSTOR2", "USBSTOR\\DISK&VEN_QV\\B2"}}, removed, 0, true},
      {"the removed device still listed", 3, 0, {{"USBSTOR", "usbstor\\disk&ven_qv\\a1"}}, removed, 0, true},
      {"listed, but no instance kept", 3, 0, {{"USBSTOR", removed}}, "", 0, false},
      {"devices cannot be listed", 3, 0, {}, removed, 5, false},
      // A device that cannot be read may be one that uses the service.
      {"another device cannot be taken", 3, 0, {{"", "ROOT\\X\\0000"}, {"", "ROOT\\Y\\0000", 31}}, removed, 0, false},
      {"the services cannot be read", 3, 0, {{"USBSTOR2", "ROOT\\Y\\0000"}}, removed, 0, false, 31},
      {"a service name longer than the buffer", 3, 0, {{std::string(3000, 'S'), "ROOT\\Y\\0000"}}, removed, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeDevices fake;
    test::ScopedFakeDevices use(fake);
    // Only the devices present after the removal are added; the removed one appears only in the
    // cases that list it.
    for (const Present& p : c.present) {
      test::FakeDevice& d = fake.Add();
      if (!p.service.empty())
        d.Properties[platform::kSpdrpService] = test::Sz(p.service);
      d.InstanceId = p.instance;
      d.EnumError = p.enumError;
    }
    // A zero listError or propertyError lets that call succeed.
    fake.Fail(test::FakeCall::GetClassDevs, c.listError);
    fake.Fail(test::FakeCall::GetProperty, c.propertyError);
    test::FakeServices services;
    test::FakeService& s = services.Add("USBSTOR");
    s.StartType = c.startType;
    s.ConfigError = c.configError;
    TScanDeviceInfo& r = Record(0, 0, {"USBSTOR\\DISK"});
    // The record names the service in upper case, and the fake is looked up below in lower case.
    Store(r, kSlotService, Encode(std::string("USBSTOR", 8)));
    std::memset(scan.InstanceIds[0], 0, kInstanceIdSize);
    std::memcpy(scan.InstanceIds[0], c.storedInstance.data(), c.storedInstance.size());

    // Here RemoveDriverService gives Deleted or Failed, never NoService, since the record names a
    // service.
    EXPECT_EQ(RemoveDriverService(scan, 0), c.deleted ? TServiceRemoval::Deleted : TServiceRemoval::Failed);
    EXPECT_EQ(services.Find("usbstor") == nullptr, c.deleted);
    EXPECT_EQ(s.StopsSent, c.deleted ? 1 : 0) << "a service that stays is not stopped either";
    EXPECT_EQ(services.OpenHandles(), 0);
    EXPECT_TRUE(fake.OpenLists.empty());
  }
}

// The report opens with the Uninstall Driver heading and a "Caption: Value" line for each device
// property row; the Driver Info row, the separator and the service heading are not printed when
// the service was deleted, and each service value ends in " ...... Deleted".
TEST_F(UninstallTest, ReportLinesAndSlide)
{
  const std::vector<TUninstallRow> rows = {
      {"Driver Info", "Dev", 0}, {"CLASS", "System", 3}, {"HARDWAREID", "PCI\\VEN_1", 3}, {"-", "-", 0},
      {"Service Registry Info", "qvsvc", 0}, {"Start", "0x00000003", 2}, {"DisplayName", "QV", 1},
  };
  std::vector<std::string> texts;
  std::vector<bool> pauses;
  for (const TReportLine& l : UninstallReportLines(rows, TServiceRemoval::Deleted)) {
    texts.push_back(l.Text);
    pauses.push_back(l.Pause);
  }
  // The service block is an indented title between two 52-character rules of = signs, with a blank
  // line before and after.
  const std::string rule(52, '=');
  const std::vector<std::string> expected = {"Uninstall Driver",
                                             "CLASS: System",
                                             "HARDWAREID: PCI\\VEN_1",
                                             "",
                                             rule,
                                             "     Remove the corresponding service program",
                                             rule,
                                             "",
                                             "Start: 0x00000003 ...... Deleted",
                                             "DisplayName: QV ...... Deleted"};
  EXPECT_EQ(texts, expected);
  // Pauses mark the lines shown one by one: each property line and each service line, never the
  // heading or the block.
  EXPECT_EQ(pauses, (std::vector<bool>{false, true, true, false, false, false, false, false, true, true}));

  // With no service asked for or none present, only the heading and the two property lines remain.
  for (TServiceRemoval s : {TServiceRemoval::NotAsked, TServiceRemoval::NoService}) {
    const std::vector<TReportLine> deviceOnly = UninstallReportLines(rows, s);
    ASSERT_EQ(deviceOnly.size(), 3u);
    EXPECT_EQ(deviceOnly.back().Text, "HARDWAREID: PCI\\VEN_1");
  }
  // Failed keeps the block but prints only the service heading row with " ...... Not deleted":
  // three device lines, five block lines and that one, nine in all.
  const std::vector<TReportLine> failed = UninstallReportLines(rows, TServiceRemoval::Failed);
  ASSERT_EQ(failed.size(), 9u);
  EXPECT_EQ(failed[5].Text, "     Remove the corresponding service program");
  EXPECT_EQ(failed.back().Text, "Service Registry Info: qvsvc ...... Not deleted");

  // From 472 the top rises by 10 per step toward 280: 462 first, 282 at the nineteenth step, and
  // the twentieth stops at 280 since another 10 would pass it; the gap of 192 thus takes 20 steps.
  const std::vector<int32_t> tops = ReportSlideTops(472);
  ASSERT_EQ(tops.size(), 20u);
  EXPECT_EQ(tops.front(), 462);
  EXPECT_EQ(tops[18], 282);
  EXPECT_EQ(tops.back(), 280);
  // At 280 there is nothing to slide; from 285 a single step lands on 280 instead of 275.
  EXPECT_TRUE(ReportSlideTops(280).empty());
  EXPECT_EQ(ReportSlideTops(285), std::vector<int32_t>{280});
}

TEST_F(UninstallTest, TreeGroupsAndNodeLookup)
{
  // Four records, each with class image 10 plus its index, a class name and a NUL-ended
  // description.
  for (int32_t i = 0; i < 4; ++i) {
    TScanDeviceInfo& r = Record(i, i, {"PCI\\VEN_" + std::to_string(i)});
    r.ClassImageIndex = 10 + i;
    Store(r, kSlotClassGuidName, Encode("Class " + std::to_string(i)));
    Store(r, kSlotDeviceDesc, Encode("Device " + std::to_string(i) + std::string(1, '\0')));
  }
  // Record 2 also has a friendly name, which the tree prefers to its description.
  Store(scan.Devices[2], kSlotFriendlyName, Encode(std::string("Friendly 2", 11)));

  struct Node {
    int32_t parent;
    std::string text;
    int32_t image;
  };
  std::vector<Node> tree;
  // append keeps each node and returns its position; FillDeviceTreeGroup gives that as the parent
  // of the group's devices and writes it into the member named by the pointer, here
  // UninstallNodeIndex.
  auto append = [&](int32_t parent, const std::string& text, int32_t image) {
    tree.push_back({parent, text, image});
    return static_cast<int32_t>(tree.size()) - 1;
  };
  // The IDs are record indexes as text; the group node takes the title given, the class image of
  // its first device (11 here) and parent -1, and the empty filter takes every record.
  FillDeviceTreeGroup(scan, {"1", "2"}, "Installed Drivers", {}, &TScanDeviceInfo::UninstallNodeIndex, append);
  // With no title the group is named after its first device's class name; "99", past Count, and
  // "x", not a number, add nothing, so the children are records 3 and 0.
  FillDeviceTreeGroup(scan, {"3", "99", "x", "0"}, "", {}, &TScanDeviceInfo::UninstallNodeIndex, append);
  // An empty index list adds no node at all.
  FillDeviceTreeGroup(scan, {}, "", {}, &TScanDeviceInfo::UninstallNodeIndex, append);
  // A filter that takes nothing adds no group node.
  FillDeviceTreeGroup(scan, {"0"}, "Nothing", [](const TScanDeviceInfo&) { return false; },
                      &TScanDeviceInfo::UninstallNodeIndex, append);

  // Six nodes: two groups, each with two devices.
  ASSERT_EQ(tree.size(), 6u);
  EXPECT_EQ(tree[0].text, "Installed Drivers");
  EXPECT_EQ(tree[0].parent, -1);
  EXPECT_EQ(tree[0].image, 11);
  EXPECT_EQ(tree[1].text, "Device 1");
  EXPECT_EQ(tree[1].parent, 0);
  EXPECT_EQ(tree[2].text, "Friendly 2");
  EXPECT_EQ(tree[3].text, "Class 3") << "a class group is titled by its first device";
  EXPECT_EQ(tree[3].image, 13);
  EXPECT_EQ(tree[4].text, "Device 3");
  EXPECT_EQ(tree[5].text, "Device 0");
  EXPECT_EQ(tree[5].parent, 3);

  // Group nodes map to no record and give -1; a device node maps to its record, node 2 to record 2
  // and node 5 to record 0.
  EXPECT_EQ(FindRecordByNode(scan, 0, &TScanDeviceInfo::UninstallNodeIndex), -1) << "node 0 is a group";
  EXPECT_EQ(FindRecordByNode(scan, 3, &TScanDeviceInfo::UninstallNodeIndex), -1) << "a group node";
  EXPECT_EQ(FindRecordByNode(scan, 2, &TScanDeviceInfo::UninstallNodeIndex), 2);
  EXPECT_EQ(FindRecordByNode(scan, 5, &TScanDeviceInfo::UninstallNodeIndex), 0);
  // BackupNodeIndex was never written by these fills and keeps its zeroed value, so the same node
  // number finds no record through it.
  EXPECT_EQ(FindRecordByNode(scan, 5, &TScanDeviceInfo::BackupNodeIndex), -1) << "each tree has its own index";
}

}  // namespace
}  // namespace qv

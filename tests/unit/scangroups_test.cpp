/*
 * Tests the rules that filter device scan records and sort them into result groups.
 * AllowDeviceClass and AllowDeviceEnumerator are checked on plain strings, PassesDeviceTest on
 * single records, and BuildScanResultGroups on whole TScanState arrays. The fixture writes each
 * text slot the way the scan stores it, percent-encoded by UrlEncodeBuf. Two tests instead let
 * ScanDriver fill the records from the fake device list. BuildScanResultGroups takes only pending
 * records and leaves every record's Pending at 0, so a second call on the same state gives no
 * groups.
 */
#include "core/scangroups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/devicetree.h"
#include "core/strtools.h"
#include "support/devices_fake.h"

namespace qv {
namespace {

// Class GUID strings shared by the tests. AllowDeviceClass refuses the first four, as the first
// test checks.
const char kMonitor[] = "{4d36e96e-e325-11ce-bfc1-08002be10318}";
const char kProcessor[] = "{50127dc3-0f36-415e-a6cc-4cb3be910b65}";
const char kBattery[] = "{72631e54-78a4-11d0-bcf7-00aa00b7b32a}";
const char kFirmware[] = "{5099944a-f6b9-4057-a056-8c550228544c}";
const char kUsb[] = "{36fc9e60-c465-11cf-8056-444553540000}";
const char kNet[] = "{4d36e972-e325-11ce-bfc1-08002be10318}";
// Differs from kNet but gets the same description in the grouping test. Its record joins the kNet
// group, which shows that records group by stored description rather than by GUID.
const char kNetToo[] = "{ad498944-762f-11d0-8dcb-00c04fc3358c}";

TEST(AllowDeviceClass, RefusesTheFourExcludedClassesExactly)
{
  // Only the exact lowercase brace forms are refused. An uppercase copy, a trailing space, another
  // class and the empty string all pass.
  const std::vector<std::pair<std::string, bool>> cases = {
      {kMonitor, false},
      {kProcessor, false},
      {kBattery, false},
      {kFirmware, false},
      {"{4D36E96E-E325-11CE-BFC1-08002BE10318}", true},  // compared case-sensitively
      {std::string(kMonitor) + " ", true},
      {kUsb, true},
      {"", true},
  };
  for (const auto& [text, allowed] : cases)
    EXPECT_EQ(AllowDeviceClass(text), allowed) << text;
}

TEST(AllowDeviceEnumerator, RefusesRootAndStorageInAnyCase)
{
  // The enumerator is the text before the first backslash, or the whole text when there is none,
  // compared with ROOT and STORAGE ignoring case. A longer or shorter prefix passes. A leading
  // backslash gives an empty enumerator and passes. ROOT after the first backslash passes.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ROOT\\LEGACY_BEEP\\0000", false},
      {"root\\x", false},
      {"Storage\\Volume", false},
      {"STORAGE", false},  // no backslash: the whole text
      {"Root", false},
      {"ROOTS\\x", true},
      {"ROO\\x", true},
      {"USB\\ROOT_HUB30", true},
      {"\\ROOT", true},
      {"PCI\\VEN_8086", true},
      {"", true},
  };
  for (const auto& [text, allowed] : cases)
    EXPECT_EQ(AllowDeviceEnumerator(text), allowed) << text;
}

// Builds records as the scan stores them (percent-encoded).
class ScanGroupsTest : public ::testing::Test {
 protected:
  // Records under test; Device fills entries of it by index.
  TScanState scan;

  void SetUp() override
  {
    scan.Capacity = 20;
    // Value-initialised, so every unfilled record is all zero, Pending included. That is why the
    // grouping test can expect Pending 0 on all 20 records and not only the 13 it fills.
    scan.Devices = new TScanDeviceInfo[scan.Capacity]();
  }

  // Percent-encodes raw into the slot, keeping one byte of kScanSlotSize for the terminator.
  // Embedded NULs are encoded too, so Str("Network adapters") is stored as Network%20adapters%00.
  static void Store(TScanDeviceInfo& r, int32_t slot, const std::string& raw)
  {
    UrlEncodeBuf(raw.data(), static_cast<int32_t>(raw.size()), r.Text[slot], kScanSlotSize - 1);
  }
  // Builds a double-NUL-terminated ID list: Multi("A") is "A\0\0" and Multi("A", "B") is
  // "A\0B\0\0". An empty second ID is left out.
  static std::string Multi(const std::string& first, const std::string& second = "")
  {
    std::string s = first + std::string(1, '\0');
    if (!second.empty())
      s += second + std::string(1, '\0');
    return s + std::string(1, '\0');
  }
  // A single string with its terminating NUL, as string properties are stored.
  static std::string Str(const std::string& s) { return s + std::string(1, '\0'); }

  // A filled record with a driver key and install state 0.
  TScanDeviceInfo& Device(int32_t index, const char* classGuid, const std::string& classDescription,
                          const std::string& hardwareId = "PCI\\VEN_8086&DEV_1234")
  {
    TScanDeviceInfo& r = scan.Devices[index];
    // Clears the record first, so filling an index again starts from nothing.
    std::memset(&r, 0, sizeof r);
    Store(r, kSlotHardwareId, Multi(hardwareId));
    Store(r, kSlotClassGuid, Str(classGuid));
    if (!classDescription.empty())
      Store(r, kSlotClassGuidName, Str(classDescription));
    // The driver key is the class GUID plus \0000; being non-empty, it counts as a driver.
    Store(r, kSlotDriver, Str(std::string(classGuid) + "\\0000"));
    std::strcpy(r.Text[kSlotInstallState], "0");
    // Marks the record as not yet placed. A record whose Pending is already 0 is skipped by
    // BuildScanResultGroups, as record 11 in the grouping test shows.
    r.Pending = -1;
    // Count grows to cover the highest index filled, so records may be filled in any order.
    scan.Count = std::max(scan.Count, index + 1);
    return r;
  }
  // Empties the driver slot and writes the install state unencoded. In the grouping test, a record
  // with no driver key goes to Installed Drivers when its state is empty or 28, and stays in its
  // class group when the state is 0.
  static void NoDriver(TScanDeviceInfo& r, const char* installState)
  {
    std::memset(r.Text[kSlotDriver], 0, kScanSlotSize);
    std::memset(r.Text[kSlotInstallState], 0, kScanSlotSize);
    std::strcpy(r.Text[kSlotInstallState], installState);
  }

  // Reduces the groups to their record indexes, as decimal strings, so that one comparison checks
  // them all.
  static std::vector<std::vector<std::string>> Indexes(const std::vector<TScanGroup>& groups)
  {
    std::vector<std::vector<std::string>> out;
    for (const auto& g : groups)
      out.push_back(g.Indexes);
    return out;
  }
};

TEST_F(ScanGroupsTest, DeviceTest)
{
  struct Case {
    const char* name;
    std::string hardwareIds;
    std::string compatibleIds;
    const char* classGuid;
    bool passes;
  };
  // The cases show these rules. Hardware IDs are used unless that list holds no ID, and then the
  // compatible IDs are used. Some ID in the chosen list must contain a backslash. Only the first
  // ID's enumerator goes through AllowDeviceEnumerator. The class must pass AllowDeviceClass.
  const std::vector<Case> cases = {
      {"hardware ID with a backslash", Multi("PCI\\VEN_1"), "", kUsb, true},
      {"compatible IDs when there are no hardware IDs", "", Multi("USB\\COMPOSITE"), kUsb, true},
      {"no IDs at all", "", "", kUsb, false},
      {"an empty hardware-ID list counts as none", Str(""), Multi("USB\\COMPOSITE"), kUsb, true},
      {"a hardware-ID list of terminators only counts as none", Str("") + Str(""), Multi("USB\\COMPOSITE"), kUsb, true},
      {"empty hardware-ID and compatible-ID lists", Str(""), Str(""), kUsb, false},
      {"an empty compatible-ID list alone", "", Str("") + Str(""), kUsb, false},
      {"an empty list with a root-enumerated compatible ID", Str(""), Multi("ROOT\\X"), kUsb, false},
      {"hardware IDs without a backslash", Multi("ACPI_HAL"), Multi("PCI\\X"), kUsb, false},
      {"first ID root-enumerated", Multi("ROOT\\LEGACY"), "", kUsb, false},
      {"first ID storage, lower case", Multi("storage\\volume"), "", kUsb, false},
      {"only the first ID counts for the enumerator", Multi("STORAGE\\Volume", "PCI\\X"), "", kUsb, false},
      {"a later ID may give the backslash", Multi("HID_DEVICE", "HID\\VID_1"), "", kUsb, true},
      {"monitor", Multi("DISPLAY\\DEL1"), "", kMonitor, false},
      {"processor", Multi("ACPI\\GenuineIntel"), "", kProcessor, false},
      {"battery", Multi("ACPI\\PNP0C0A"), "", kBattery, false},
      {"firmware", Multi("UEFI\\RES_1"), "", kFirmware, false},
  };
  for (const auto& c : cases) {
    // Only three slots are set, so the driver and install state are empty; the device test results
    // here do not depend on them.
    TScanDeviceInfo r{};
    Store(r, kSlotHardwareId, c.hardwareIds);
    Store(r, kSlotCompatibleIds, c.compatibleIds);
    Store(r, kSlotClassGuid, Str(c.classGuid));
    EXPECT_EQ(PassesDeviceTest(r), c.passes) << c.name;
  }
}

TEST_F(ScanGroupsTest, InstalledDriversFirstThenClassGroupsByFirstDevice)
{
  NoDriver(Device(0, kUsb, "USB controllers"), "");  // no driver, empty state
  Device(1, kNet, "Network adapters");
  Device(2, kUsb, "USB controllers");
  Device(3, kMonitor, "Monitors");  // excluded class
  Device(4, kNet, "Network adapters");
  NoDriver(Device(5, kUsb, "USB controllers"), "0");  // state 0: never in the first group
  NoDriver(Device(6, kNet, "Network adapters"), "28");
  Device(7, kUsb, "");  // no class description
  Device(8, kNetToo, "Network adapters");  // other GUID, same description
  Device(9, kUsb, "USB controllers", "ROOT\\UNKNOWN");
  Device(10, kNet, "");
  Device(11, kUsb, "USB controllers").Pending = 0;  // already placed
  TScanDeviceInfo& driverKeyOnly = Device(12, kUsb, "Other");
  NoDriver(driverKeyOnly, "1");
  Store(driverKeyOnly, kSlotDriver, Str("x"));  // a driver key keeps it out of the first group

  // Expected groups, traced from the records. Installed Drivers holds 0 and 6, which have no
  // driver key and a state other than 0. The class groups follow in the order of their first
  // record: Network adapters 1, 4, 8; USB controllers 2, 5; the undescribed 7, 10 despite their
  // different GUIDs; and Other 12. Left out are 3 (excluded class), 9 (ROOT hardware ID) and 11
  // (already placed).
  const std::vector<TScanGroup> groups = BuildScanResultGroups(scan);

  ASSERT_EQ(groups.size(), 5u);
  EXPECT_EQ(Indexes(groups), (std::vector<std::vector<std::string>>{
                                 {"0", "6"}, {"1", "4", "8"}, {"2", "5"}, {"7", "10"}, {"12"}}));
  EXPECT_EQ(groups[0].Title, "Installed Drivers");
  // Class groups carry an empty Title. FillDeviceTreeGroup then names the group head from the
  // records, as the last test shows.
  for (size_t g = 1; g < groups.size(); ++g)
    EXPECT_EQ(groups[g].Title, "") << g;
  // Every record ends with Pending 0, whether it was grouped, excluded or never filled.
  for (int32_t i = 0; i < scan.Capacity; ++i)
    EXPECT_EQ(scan.Devices[i].Pending, 0) << i;
}

TEST_F(ScanGroupsTest, WithoutDriverlessDevicesTheFirstGroupIsAClassGroup)
{
  Device(0, kNet, "Network adapters");
  Device(1, kUsb, "USB controllers");
  NoDriver(Device(2, kUsb, "USB controllers", "ROOT\\X"), "");  // driverless but excluded

  const std::vector<TScanGroup> groups = BuildScanResultGroups(scan);

  // Driverless record 2 fails the device test, so no Installed Drivers group is made and the first
  // group is an untitled class group.
  EXPECT_EQ(Indexes(groups), (std::vector<std::vector<std::string>>{{"0"}, {"1"}}));
  EXPECT_EQ(groups[0].Title, "");
}

TEST_F(ScanGroupsTest, SecondRunFindsNothingPending)
{
  Device(0, kNet, "Network adapters");
  ASSERT_EQ(BuildScanResultGroups(scan).size(), 1u);
  // The first call left nothing pending, so the second call returns no groups at all.
  EXPECT_TRUE(BuildScanResultGroups(scan).empty());
}

TEST_F(ScanGroupsTest, GroupsRecordsAsTheScanStoresThem)
{
  test::FakeDevices fake;
  // Routes the platform device calls to fake until the end of the test.
  test::ScopedFakeDevices installed(fake);
  // Adds one present device. With a driver it gets a driver key and install state 0; without one,
  // neither property is set.
  auto add = [&](const char* guid, const std::string& hwid, bool driver) {
    test::FakeDevice d;
    d.ClassGuid = test::ParseGuid(guid);
    d.Properties[platform::kSpdrpHardwareId] = test::MultiSz({hwid});
    d.Properties[platform::kSpdrpClassGuid] = test::Sz(guid);
    if (driver) {
      d.Properties[platform::kSpdrpDriver] = test::Sz(std::string(guid) + "\\0001");
      d.Properties[platform::kSpdrpInstallState] = test::Dword(0);
    }
    fake.Add(d);
  };
  fake.SetClassDescription(test::ParseGuid(kUsb), "USB controllers");
  fake.SetClassDescription(test::ParseGuid(kNet), "Network adapters");
  add(kNet, "PCI\\VEN_1", true);
  add(kUsb, "USB\\ROOT_HUB30", true);
  add(kUsb, "USB\\VID_1", false);
  add(kMonitor, "DISPLAY\\X", true);
  add(kNet, "ROOT\\NET\\0000", true);
  add(kNet, "PCI\\VEN_2", true);
  // Drops the fixture's records so that every record comes from ScanDriver.
  scan = TScanState();
  ScanObserver none;
  ScanDriver(scan, none, nullptr);
  ASSERT_EQ(scan.Count, 6);

  const std::vector<TScanGroup> groups = BuildScanResultGroups(scan);

  // Record order follows the fake list. Record 2 has no driver and no install state, so it makes
  // Installed Drivers. Records 3 (monitor) and 4 (ROOT) are left out. Network 0, 5 comes before
  // USB 1 because record 0 is first.
  EXPECT_EQ(Indexes(groups), (std::vector<std::vector<std::string>>{{"2"}, {"0", "5"}, {"1"}}));
  EXPECT_EQ(groups[0].Title, "Installed Drivers");
}

TEST_F(ScanGroupsTest, AnEmptyHardwareIdListFallsBackToCompatibleIds)
{
  test::FakeDevices fake;
  test::ScopedFakeDevices installed(fake);
  fake.SetClassDescription(test::ParseGuid(kUsb), "USB controllers");
  // Record 0 is made without a driver, record 1 with one.
  for (bool driver : {false, true}) {
    test::FakeDevice d;
    d.ClassGuid = test::ParseGuid(kUsb);
    d.Properties[platform::kSpdrpHardwareId] = test::MultiSz({});  // a list with no ID
    d.Properties[platform::kSpdrpCompatibleIds] = test::MultiSz({"USB\\Class_03"});
    d.Properties[platform::kSpdrpClassGuid] = test::Sz(kUsb);
    if (driver) {
      d.Properties[platform::kSpdrpDriver] = test::Sz(std::string(kUsb) + "\\0001");
      d.Properties[platform::kSpdrpInstallState] = test::Dword(0);
    }
    fake.Add(d);
  }
  scan = TScanState();
  ScanObserver none;
  ScanDriver(scan, none, nullptr);
  ASSERT_EQ(scan.Count, 2);
  ASSERT_NE(scan.Devices[0].Text[kSlotHardwareId][0], 0) << "the empty list is stored, not left blank";

  const std::vector<TScanGroup> groups = BuildScanResultGroups(scan);

  // Both pass the device test through the compatible ID. The driverless record 0 forms Installed
  // Drivers and record 1 forms the USB group.
  EXPECT_EQ(Indexes(groups), (std::vector<std::vector<std::string>>{{"0"}, {"1"}}));
}

TEST_F(ScanGroupsTest, DevicesWithoutAClassDescriptionAreTitledByTheirGroupName)
{
  TScanDeviceInfo& unknown = Device(0, kUsb, "");
  Store(unknown, kSlotDeviceDesc, Str("Mystery"));
  Device(1, kNet, "Network adapters");
  Store(Device(2, kNet, ""), kSlotDeviceDesc, Str("Other mystery"));
  scan.Count = 3;

  // With no description slot, the group name is the fixed text No Class Guid Name. Otherwise it is
  // the description slot as stored, still percent-encoded.
  EXPECT_EQ(StoredClassGroupName(scan.Devices[0]), "No Class Guid Name");
  EXPECT_EQ(StoredClassGroupName(scan.Devices[1]), "Network%20adapters%00");
  const std::vector<TScanGroup> groups = BuildScanResultGroups(scan);
  // Records 0 and 2 share one group under that fixed name although their GUIDs differ.
  ASSERT_EQ(Indexes(groups), (std::vector<std::vector<std::string>>{{"0", "2"}, {"1"}}));

  std::vector<std::pair<int32_t, std::string>> tree;
  // Stores each node as (parent, text) and returns its position, so the group head's position
  // becomes the parent of that group's rows. The third argument is ignored.
  auto append = [&](int32_t parent, const std::string& text, int32_t) {
    tree.emplace_back(parent, text);
    return static_cast<int32_t>(tree.size()) - 1;
  };
  for (const TScanGroup& g : groups)
    FillDeviceTreeGroup(scan, g.Indexes, g.Title, {}, &TScanDeviceInfo::UninstallNodeIndex, append);
  // With an empty title, the head is the decoded group name. Each record adds a child holding its
  // decoded device description, which is empty for record 1 because it has none.
  EXPECT_EQ(tree,
            (std::vector<std::pair<int32_t, std::string>>{
                {-1, "No Class Guid Name"}, {0, "Mystery"}, {0, "Other mystery"}, {-1, "Network adapters"}, {3, ""}}));
}

}  // namespace
}  // namespace qv

/*
 * Exercises ScanDriver against a fake device layer. Each test registers FakeDevices with
 * properties, drivers and icon data, runs a scan with a TScanState, a RecordingObserver and a
 * driver-store function pointer, then reads back the fixed-size text slots of each TScanDeviceInfo
 * record. In a stored slot, letters and digits appear as themselves and every other byte, NUL
 * included, becomes %XX; DWORD and QWORD values become decimal text. Beyond the slot texts, the
 * tests check how the record table is sized and reused across scans, how class icons are cached by
 * mini-icon index, and how the Scanning flag blocks a nested scan. They also check that device
 * lists and icons are released even when the observer throws.
 */
#include "core/devicescan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/devices_fake.h"

namespace qv {
namespace {

using test::Binary;
using test::Dword;
using test::FakeCall;
using test::FakeDevice;
using test::FakeDevices;
using test::FakeDriver;
using test::MultiSz;
using test::ParseGuid;
using test::Qword;
using test::Sz;

// Class GUID texts. The tests only need them to differ, and AddDevice stores each one both parsed
// and as the class-GUID property.
const char kUsbClass[] = "{36fc9e60-c465-11cf-8056-444553540000}";
const char kNetClass[] = "{4d36e972-e325-11ce-bfc1-08002be10318}";
const char kHidClass[] = "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}";
const char kDiskClass[] = "{4d36e967-e325-11ce-bfc1-08002be10318}";

// Records what the scan told the window.
class RecordingObserver : public ScanObserver {
 public:
  // Holds a reference to the scan state, so each callback sees Scanning, Done and the table as
  // they are at the moment it fires.
  explicit RecordingObserver(const TScanState& scanned) : scan(scanned) {}
  void OnScanStart() override
  {
    events.push_back("start");
    scanningAtStart = scan.Scanning;
  }
  // Logs the record capacity the scan announces.
  void OnTableReady(int32_t capacity) override { events.push_back("table " + std::to_string(capacity)); }
  // Counts message pumps and runs the optional hook. Tests use the hook to check read order, to
  // start a nested scan, or to throw.
  void ProcessMessages() override
  {
    ++messages;
    if (onMessages)
      onMessages();
  }
  // Hands out image numbers 10, 11 and so on, so each cached class icon gets a distinct,
  // recognisable image.
  uint32_t AddClassIcon(platform::IconHandle icon) override
  {
    addedIcons.push_back(icon);
    return nextImage++;
  }
  // Logs the record index and the Done count at that moment. The address check proves the callback
  // receives the table entry itself.
  void OnDeviceScanned(int32_t index, const TScanDeviceInfo& device) override
  {
    events.push_back("device " + std::to_string(index) + " done " + std::to_string(scan.Done));
    EXPECT_EQ(&device, &scan.Devices[index]);
  }
  void OnScanEnd() override
  {
    events.push_back("end");
    scanningAtEnd = scan.Scanning;
  }

  std::vector<std::string> events;
  std::vector<platform::IconHandle> addedIcons;
  uint32_t nextImage = 10;  // distinct from the "no icon" image 0
  int messages = 0;
  // Both stay 0 unless a scan starts or ends; the tests expect -1 while the scan runs.
  int32_t scanningAtStart = 0;
  int32_t scanningAtEnd = 0;
  // Optional; left empty, ProcessMessages only counts.
  std::function<void()> onMessages;
  const TScanState& scan;
};

class DeviceScanTest : public ::testing::Test {
 protected:
  // Gives each device a description, one hardware id and its class GUID property. Tests edit the
  // returned device for drivers, icons or errors.
  FakeDevice& AddDevice(const char* classGuid, const std::string& description)
  {
    FakeDevice d;
    d.ClassGuid = ParseGuid(classGuid);
    d.Properties[platform::kSpdrpDeviceDesc] = Sz(description);
    d.Properties[platform::kSpdrpHardwareId] = MultiSz({"PCI\\VEN_8086&DEV_1234"});
    d.Properties[platform::kSpdrpClassGuid] = Sz(classGuid);
    return fake.Add(d);
  }

  void Scan() { ScanDriver(scan, observer, storeLocation); }

  // strnlen bounds the read at kScanSlotSize, so a slot filled to the end without a terminator
  // still reads correctly.
  std::string Slot(int32_t record, int32_t slot) const
  {
    const char* text = scan.Devices[record].Text[slot];
    return std::string(text, strnlen(text, kScanSlotSize));
  }

  // Checks every byte of the record, so any field a scan left set, including those the pages
  // write, is caught.
  static bool AllZero(const TScanDeviceInfo& record)
  {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (size_t i = 0; i < sizeof record; ++i)
      if (bytes[i])
        return false;
    return true;
  }

  FakeDevices fake;
  // Members are built in declaration order: the fake is registered only after it exists, and the
  // observer binds to scan only after scan is built.
  test::ScopedFakeDevices installed{fake};
  TScanState scan;
  RecordingObserver observer{scan};
  // What the start-up look-up found: any non-null function will do for the fake.
  void* storeLocation = &fake;
};

// ---------------------------------------------------------------- properties

struct PropertyCase {
  const char* name;
  uint32_t property;
  test::FakeProperty value;
  // The expected encoded slot text.
  const char* stored;
};

TEST_F(DeviceScanTest, PropertyTextsByRegistryType)
{
  // Bytes 00 00 00 01, read little-endian, give 0x01000000, which is 16,777,216.
  const std::string bigEndianBytes("\x00\x00\x00\x01", 4);
  const std::vector<PropertyCase> cases = {
      {"string keeps its NUL", platform::kSpdrpDeviceDesc, Sz("USB Root Hub"), "USB%20Root%20Hub%00"},
      {"multi-string keeps every NUL", platform::kSpdrpHardwareId, MultiSz({"USB\\ROOT_HUB30"}),
       "USB%5CROOT%5FHUB30%00%00"},
      {"two-entry multi-string", platform::kSpdrpCompatibleIds, MultiSz({"USB\\HUB_A", "USB\\HUB"}),
       "USB%5CHUB%5FA%00USB%5CHUB%00%00"},
      {"class GUID", platform::kSpdrpClassGuid, Sz("{4d36e968-e325-11ce-bfc1-08002be10318}"),
       "%7B4d36e968%2De325%2D11ce%2Dbfc1%2D08002be10318%7D%00"},
      {"install state 0", platform::kSpdrpInstallState, Dword(0), "0"},
      {"DWORD", platform::kSpdrpCapabilities, Dword(0x84), "132"},
      {"DWORD all bits", platform::kSpdrpUiNumberDescFormat, Dword(0xFFFFFFFFu), "4294967295"},
      {"big-endian DWORD read as little-endian", platform::kSpdrpAddress,
       test::FakeProperty{platform::kRegDwordBigEndian, bigEndianBytes}, "16777216"},
      {"short DWORD: unreported bytes are zero", platform::kSpdrpBusNumber,
       test::FakeProperty{platform::kRegDword, std::string("\x01\x02", 2)}, "513"},
      {"QWORD", platform::kSpdrpDevType, Qword(0x1122334455667788ull), "1234605616436508552"},
      {"binary", platform::kSpdrpSecuritySds, Binary(std::string("\x01\x00\xFF", 3)), "%01%00%FF"},
      {"string from the ANSI code page to UTF-8", platform::kSpdrpMfg, Sz("Caf\xE9"), "Caf%C3%A9%00"},
      {"multi-string without conversion", platform::kSpdrpLowerFilters, MultiSz({"Caf\xE9"}), "Caf%E9%00%00"},
      {"expandable string without conversion", platform::kSpdrpLocationPaths,
       test::FakeProperty{platform::kRegExpandSz, std::string("%A%\0", 4)}, "%25A%25%00"},
      {"reported size 0", platform::kSpdrpService, test::FakeProperty{platform::kRegSz, ""}, ""},
      {"type 0 (none)", platform::kSpdrpExclusive, test::FakeProperty{platform::kRegNone, "a-"}, "a%2D"},
  };
  FakeDevice& d = AddDevice(kUsbClass, "x");
  // Drops AddDevice's default properties, so only the cases' properties are present.
  d.Properties.clear();
  for (const auto& c : cases)
    d.Properties[c.property] = c.value;

  Scan();

  ASSERT_EQ(scan.Count, 1);
  for (const auto& c : cases) {
    int32_t slot = -1;
    // Finds the slot that reads this property code; the ASSERT fails if no slot reads it.
    for (int32_t s = 0; s < kScanPropertyCount; ++s)
      if (kScanSlotProperty[s] == c.property)
        slot = s;
    ASSERT_GE(slot, 0) << c.name;
    EXPECT_EQ(Slot(0, slot), c.stored) << c.name;
  }
  // The friendly-name property is never set on this device.
  EXPECT_EQ(Slot(0, kSlotFriendlyName), "") << "a property the device lacks stays empty";
}

TEST_F(DeviceScanTest, PropertyOfMoreThan1023EncodedBytesIsLeftEmpty)
{
  struct Case {
    const char* name;
    test::FakeProperty value;
    size_t storedLength;  // 0: slot empty
  };
  // Each '-' escapes to 3 bytes, so 341 of them make exactly 1,023. One more 'a' makes 1,024, and
  // the slot must then be empty.
  const std::string escapes341(341, '-');  // 341 escapes = 1,023 bytes
  const std::vector<Case> cases = {
      {"binary of 1,023 encoded bytes", Binary(escapes341), 1023},
      {"binary of 1,024 encoded bytes", Binary(escapes341 + "a"), 0},
      {"string ending in an escape at 1,023 bytes", Sz(std::string(1020, 'a')), 1023},
      {"string of 1,024 encoded bytes", Sz(std::string(1021, 'a')), 0},
      {"string whose UTF-8 form exceeds 1,023 bytes", Sz(std::string(1023, 'a')), 0},
      {"large multi-string", MultiSz({std::string(5000, 'x')}), 0},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh state and a single device.
    scan = TScanState();
    fake.Devices.clear();
    FakeDevice& d = AddDevice(kUsbClass, "x");
    d.Properties[platform::kSpdrpLocationInformation] = c.value;
    Scan();
    ASSERT_EQ(scan.Count, 1) << c.name;
    const std::string stored = Slot(0, kSlotLocationInformation);
    EXPECT_EQ(stored.size(), c.storedLength) << c.name;
    if (c.storedLength) {
      // Fitting string cases end in the escaped NUL; fitting binary cases end in the escaped '-'.
      EXPECT_EQ(stored.substr(stored.size() - 3), c.value.Type == platform::kRegSz ? "%00" : "%2D") << c.name;
    }
  }
}

TEST_F(DeviceScanTest, PropertyReadsOfferTheWholeBufferAndLetMessagesRunBeforeEach)
{
  AddDevice(kUsbClass, "a");
  AddDevice(kNetClass, "b");
  int readsBeforeMessages = 0;
  int mismatches = 0;
  // Records how many property reads had happened when the messages last ran.
  observer.onMessages = [&] { readsBeforeMessages = fake.Calls(FakeCall::GetProperty); };
  // During the nth read, the count includes that read, so n-1 means the messages ran after read
  // n-1 and before read n.
  fake.OnPropertyRead = [&](uint32_t) {
    // The messages ran right before this read, after the previous one.
    if (readsBeforeMessages != fake.Calls(FakeCall::GetProperty) - 1)
      ++mismatches;
  };

  Scan();

  // Two devices, each read once per property slot, with one message pump per read.
  EXPECT_EQ(fake.Calls(FakeCall::GetProperty), 2 * kScanPropertyCount);
  EXPECT_EQ(observer.messages, 2 * kScanPropertyCount);
  EXPECT_EQ(mismatches, 0);
  // Every read is offered the same 2 MiB buffer.
  EXPECT_EQ(fake.PropertyBufferSizes, std::set<uint32_t>{2u * 1024 * 1024});
}

TEST_F(DeviceScanTest, FailedPropertyReadsLeaveSlotsEmptyButTheDeviceIsStillRecorded)
{
  AddDevice(kUsbClass, "USB Root Hub");
  fake.Fail(FakeCall::GetProperty, platform::kErrorInvalidData);

  Scan();

  ASSERT_EQ(scan.Count, 1);
  for (int32_t s = 0; s < kScanPropertyCount; ++s)
    EXPECT_EQ(Slot(0, s), "") << kScanSlotNames[s];
  // The device is still recorded: Pending is -1 and DeviceNumber is member index 0 plus 1.
  EXPECT_EQ(scan.Devices[0].Pending, -1);
  EXPECT_EQ(scan.Devices[0].DeviceNumber, 1);
}

TEST_F(DeviceScanTest, EveryPropertyReadGetsAClearedBuffer)
{
  // Values of different lengths, and missing properties that report the whole
  // buffer as needed (as wine does), between them.
  AddDevice(kUsbClass, std::string(3000, 'a')).Properties[platform::kSpdrpService] = Sz("usbhub");
  AddDevice(kNetClass, "b").Properties[platform::kSpdrpCompatibleIds] = MultiSz({"PCI\\CC_0200", "PCI\\CC_02"});
  // Missing properties report the whole buffer as needed, and the fake counts each read whose
  // buffer was not zeroed beforehand.
  fake.MissingReportsBufferSize = true;
  fake.CheckPropertyBufferZero = true;

  Scan();

  EXPECT_EQ(fake.Calls(FakeCall::GetProperty), 2 * kScanPropertyCount);
  EXPECT_EQ(fake.DirtyPropertyBuffers, 0);
  // The 3,000-character description exceeds the slot limit, so the slot stays empty.
  EXPECT_EQ(Slot(0, kSlotDeviceDesc), "") << "too long for the slot";
  EXPECT_EQ(Slot(0, kSlotService), "usbhub%00");
  EXPECT_EQ(Slot(1, kSlotDeviceDesc), "b%00");
  EXPECT_EQ(Slot(1, kSlotCompatibleIds), "PCI%5CCC%5F0200%00PCI%5CCC%5F02%00%00");
  EXPECT_EQ(Slot(1, kSlotService), "");
}

TEST_F(DeviceScanTest, ClassDescriptionIsConvertedAndKeepsItsNul)
{
  AddDevice(kUsbClass, "a");
  AddDevice(kNetClass, "b");
  AddDevice(kHidClass, "c");
  fake.SetClassDescription(ParseGuid(kUsbClass), "Universal Serial Bus controllers");
  fake.SetClassDescription(ParseGuid(kNetClass), "R\xE9seau");

  Scan();

  EXPECT_EQ(Slot(0, kSlotClassGuidName), "Universal%20Serial%20Bus%20controllers%00");
  EXPECT_EQ(Slot(1, kSlotClassGuidName), "R%C3%A9seau%00");
  // The HID class has no description set in the fake.
  EXPECT_EQ(Slot(2, kSlotClassGuidName), "") << "a class without a description";
}

// ---------------------------------------------------------------- drivers

FakeDriver Driver(const std::string& inf, const std::string& description)
{
  // Each text is derived from the description, so every slot can be traced to its driver. Version
  // and INF date are fixed.
  FakeDriver d;
  d.Description = description;
  d.MfgName = "Mfg " + description;
  d.ProviderName = "Provider " + description;
  d.Version = test::DriverVersion(10, 0, 19041, 1);
  d.SectionName = "Sect_" + description;
  d.InfFileName = inf;
  d.DrvDescription = "Drv " + description;
  d.InfDate = test::FileTimeOf(2006, 6, 21);
  return d;
}

TEST_F(DeviceScanTest, FirstOemDriverWinsAndItsFieldsAreStored)
{
  FakeDevice& d = AddDevice(kUsbClass, "hub");
  // The third driver is the first whose file name starts with oem. Enumeration stops there after
  // three calls, and its fields fill the driver slots.
  d.Drivers = {Driver("C:\\Windows\\INF\\usb.inf", "one"), Driver("C:\\Windows\\INF\\machine.inf", "two"),
               Driver("C:\\Windows\\INF\\oem12.inf", "three"), Driver("C:\\Windows\\INF\\oem13.inf", "four")};
  d.Drivers[2].MfgName = "Caf\xE9";
  fake.StorePaths["C:\\Windows\\INF\\oem12.inf"] = "C:\\DS\\x.inf";

  Scan();

  EXPECT_EQ(Slot(0, kSlotDriverInfSectionName), "Sect%5Fthree");
  EXPECT_EQ(Slot(0, kSlotDriverInfFileName), "C%3A%5CWindows%5CINF%5Coem12%2Einf");
  EXPECT_EQ(Slot(0, kSlotDriverInfDrvDescription), "Drv%20three");
  EXPECT_EQ(Slot(0, kSlotDriverInfDescription), "three");
  // The driver's manufacturer name is converted to UTF-8, like the device strings.
  EXPECT_EQ(Slot(0, kSlotDriverInfMfgName), "Caf%C3%A9");
  EXPECT_EQ(Slot(0, kSlotDriverInfProviderName), "Provider%20three");
  EXPECT_EQ(Slot(0, kSlotDriverInfDriverDate), "6%2F21%2F2006");
  EXPECT_EQ(Slot(0, kSlotDriverInfDriverVersion), "10%2E0%2E19041%2E1");
  // The driver-store path keeps its NUL; the INF file name slots carry none.
  EXPECT_EQ(Slot(0, kSlotDriverInfDriverBackInfPath), "C%3A%5CDS%5Cx%2Einf%00");
  EXPECT_EQ(Slot(0, kSlotBackupInfFileName), "C%3A%5CWindows%5CINF%5Coem12%2Einf");
  EXPECT_EQ(fake.Calls(FakeCall::EnumDriverInfo), 3) << "the enumeration stops at the oem driver";
}

TEST_F(DeviceScanTest, WhichDriverIsKept)
{
  struct Case {
    const char* name;
    std::vector<FakeDriver> drivers;
    const char* keptInf;  // stored (encoded) slot 27
    const char* keptDescription;
  };
  // Kept-driver rules, as these cases show: only the part after the last backslash is checked, it
  // must start with lower-case oem, and with no such driver the last one is kept.
  const std::vector<Case> cases = {
      {"no oem driver: the last one", {Driver("C:\\a.inf", "a"), Driver("C:\\b.inf", "b")}, "C%3A%5Cb%2Einf", "b"},
      {"name exactly oem", {Driver("C:\\x\\oem", "a"), Driver("C:\\b.inf", "b")}, "C%3A%5Cx%5Coem", "a"},
      {"upper-case OEM is not oem", {Driver("C:\\OEM1.inf", "a"), Driver("C:\\b.inf", "b")}, "C%3A%5Cb%2Einf", "b"},
      {"a folder named oem does not count",
       {Driver("C:\\oem\\a.inf", "a"), Driver("C:\\b.inf", "b")},
       "C%3A%5Cb%2Einf",
       "b"},
      {"name without folder", {Driver("oem1.inf", "a"), Driver("C:\\b.inf", "b")}, "oem1%2Einf", "a"},
  };
  for (const auto& c : cases) {
    scan = TScanState();
    fake.Devices.clear();
    AddDevice(kUsbClass, "hub").Drivers = c.drivers;
    Scan();
    EXPECT_EQ(Slot(0, kSlotDriverInfFileName), c.keptInf) << c.name;
    EXPECT_EQ(Slot(0, kSlotDriverInfDescription), c.keptDescription) << c.name;
  }
}

TEST_F(DeviceScanTest, LastDriverWithUnreadableDetailsKeepsOnlyItsListData)
{
  FakeDevice& d = AddDevice(kUsbClass, "hub");
  d.Drivers = {Driver("C:\\Windows\\INF\\a.inf", "a"), Driver("C:\\Windows\\INF\\b.inf", "b")};
  // The last driver's detail read fails, and it is the one kept.
  d.Drivers[1].DetailError = platform::kErrorInvalidData;
  fake.StorePaths["C:\\Windows\\INF\\a.inf"] = "C:\\DS\\a.inf";

  Scan();

  // Slots that come from the failed details stay empty; nothing carries over from the earlier
  // driver, whose store path is also not used.
  for (int32_t s : {kSlotDriverInfSectionName, kSlotDriverInfFileName, kSlotDriverInfDrvDescription,
                    kSlotDriverInfDriverDate, kSlotDriverInfDriverBackInfPath, kSlotBackupInfFileName})
    EXPECT_EQ(Slot(0, s), "") << kScanSlotNames[s];
  // These four come from the driver list entry itself.
  EXPECT_EQ(Slot(0, kSlotDriverInfDescription), "b");
  EXPECT_EQ(Slot(0, kSlotDriverInfMfgName), "Mfg%20b");
  EXPECT_EQ(Slot(0, kSlotDriverInfProviderName), "Provider%20b");
  EXPECT_EQ(Slot(0, kSlotDriverInfDriverVersion), "10%2E0%2E19041%2E1");
}

TEST_F(DeviceScanTest, DriverFailuresLeaveTheDriverSlotsAsTheRulesSay)
{
  // A driver that cannot be enumerated is skipped.
  FakeDevice& skipped = AddDevice(kUsbClass, "a");
  skipped.Drivers = {Driver("C:\\a.inf", "a"), Driver("C:\\b.inf", "b"), Driver("C:\\c.inf", "c")};
  // Device 0: the third driver cannot be enumerated, so the last readable one, b.inf, is kept.
  skipped.Drivers[2].EnumError = platform::kErrorInvalidData;
  // No compatible-driver list.
  FakeDevice& noList = AddDevice(kUsbClass, "b");
  noList.Drivers = {Driver("C:\\a.inf", "a")};
  // Device 1 has no driver list, so the whole range of driver slots stays empty.
  noList.BuildDriverListError = platform::kErrorInvalidData;
  // The driver-store call fails for this INF.
  AddDevice(kUsbClass, "c").Drivers = {Driver("C:\\oem1.inf", "x")};

  Scan();

  EXPECT_EQ(Slot(0, kSlotDriverInfFileName), "C%3A%5Cb%2Einf");
  for (int32_t s = kSlotDriverInfSectionName; s <= kSlotBackupInfFileName; ++s)
    EXPECT_EQ(Slot(1, s), "") << kScanSlotNames[s];
  // Device 2's INF has no store path in the fake, so the store call fails. The back path slot
  // stays empty while the file name slot is kept.
  EXPECT_EQ(Slot(2, kSlotDriverInfFileName), "C%3A%5Coem1%2Einf");
  EXPECT_EQ(Slot(2, kSlotDriverInfDriverBackInfPath), "");
}

TEST_F(DeviceScanTest, WithoutTheDriverStoreFunctionThatSlotStaysEmpty)
{
  AddDevice(kUsbClass, "a").Drivers = {Driver("C:\\oem1.inf", "a")};
  AddDevice(kNetClass, "b").Drivers = {Driver("C:\\oem2.inf", "b")};
  fake.StorePaths["C:\\oem1.inf"] = "C:\\DS\\1.inf";
  fake.StorePaths["C:\\oem2.inf"] = "C:\\DS\\2.inf";
  // A null store location means the driver-store function is never called.
  storeLocation = nullptr;

  Scan();

  EXPECT_EQ(Slot(0, kSlotDriverInfDriverBackInfPath), "");
  EXPECT_EQ(Slot(1, kSlotDriverInfDriverBackInfPath), "");
  EXPECT_EQ(Slot(1, kSlotBackupInfFileName), "C%3A%5Coem2%2Einf");
  EXPECT_EQ(fake.Calls(FakeCall::GetInfDriverStoreLocation), 0);
}

TEST_F(DeviceScanTest, DriverStorePathReadsNoBytesLeftByAnEarlierDevice)
{
  // The call's result is ignored and the size it reports is stored: bytes it
  // did not write read as zeros, never as the path of an earlier device.
  AddDevice(kUsbClass, "a").Drivers = {Driver("C:\\oem1.inf", "a")};
  AddDevice(kUsbClass, "b").Drivers = {Driver("C:\\oem2.inf", "b")};
  AddDevice(kUsbClass, "c").Drivers = {Driver("C:\\oem3.inf", "c")};
  // The first device fills the buffer with 300 bytes, which later devices must not see.
  fake.StorePaths["C:\\oem1.inf"] = std::string(300, 'p');
  // The call writes nothing but reports 4 bytes, which are stored as four escaped zeros.
  fake.StoreSizeOnly["C:\\oem2.inf"] = 4;
  // It reports 8 MiB, more than the 2 MiB buffer. The read stays within the buffer and is then cut
  // to 340 escapes, 1,020 bytes.
  fake.StoreSizeOnly["C:\\oem3.inf"] = 8u * 1024 * 1024;  // more than the buffer holds

  Scan();

  EXPECT_EQ(Slot(0, kSlotDriverInfDriverBackInfPath), std::string(300, 'p') + "%00");
  EXPECT_EQ(Slot(1, kSlotDriverInfDriverBackInfPath), "%00%00%00%00");
  std::string zeros;
  for (int i = 0; i < 340; ++i)
    zeros += "%00";
  EXPECT_EQ(Slot(2, kSlotDriverInfDriverBackInfPath), zeros) << "read within the buffer, cut at the slot";
}

TEST_F(DeviceScanTest, DriverTextsAreCutAtTheSlot)
{
  FakeDriver long1 = Driver(std::string("C:\\") + std::string(250, '-') + ".inf", "a");
  // 255 escapes of '_' make 765 bytes, under the 1,023 limit.
  long1.SectionName = std::string(255, '_');  // 765 encoded bytes: fits
  long1.ProviderName = std::string(255, '.');  // 765
  AddDevice(kUsbClass, "a").Drivers = {long1};
  // 500 backslashes plus NUL make 1,503 escaped bytes. Unlike a property slot, which would be left
  // empty, a driver text is cut to whole escapes.
  fake.StorePaths[long1.InfFileName] = std::string(500, '\\');  // 1,503 encoded bytes: cut

  Scan();

  EXPECT_EQ(Slot(0, kSlotDriverInfSectionName).size(), 765u);
  // 250 escapes of "-" after "C%3A%5C" (7 bytes) fill 757 bytes, then ".inf".
  EXPECT_EQ(Slot(0, kSlotDriverInfFileName).size(), 7u + 750 + 3 + 3);
  const std::string store = Slot(0, kSlotDriverInfDriverBackInfPath);
  EXPECT_EQ(store.size(), 1020u) << "cut, not left empty: 340 whole escapes";
  EXPECT_EQ(store.substr(0, 6), "%5C%5C");
}

// ---------------------------------------------------------------- icons

TEST_F(DeviceScanTest, ClassIconsAreSharedByMiniIconIndex)
{
  // Mini-icon 5 gets image 10 and 7 gets 11. Device c's index 5 reuses 10, device d's icon fails
  // to load and gets image 0, and device e, also USB, gets 10.
  AddDevice(kUsbClass, "a").MiniIconIndex = 5;
  AddDevice(kNetClass, "b").MiniIconIndex = 7;
  AddDevice(kHidClass, "c").MiniIconIndex = 5;  // same mini-icon as the USB class
  AddDevice(kDiskClass, "d").IconError = platform::kErrorCallNotImplemented;
  AddDevice(kUsbClass, "e");

  Scan();

  ASSERT_EQ(scan.Count, 5);
  EXPECT_EQ(scan.Devices[0].ClassImageIndex, 10u);
  EXPECT_EQ(scan.Devices[1].ClassImageIndex, 11u);
  EXPECT_EQ(scan.Devices[2].ClassImageIndex, 10u);
  EXPECT_EQ(scan.Devices[3].ClassImageIndex, 0u);
  EXPECT_EQ(scan.Devices[4].ClassImageIndex, 10u);
  // Only two distinct icons go to the window.
  EXPECT_EQ(observer.addedIcons.size(), 2u);
  EXPECT_TRUE(fake.LiveIcons.empty()) << "every loaded icon is destroyed";
  // Four icons were loaded (every device but d), and all were destroyed, including those only
  // matched against the cache.
  EXPECT_EQ(fake.IconsDestroyed, 4);
  EXPECT_EQ(scan.ClassIconCache[0].MiniIconIndex, 5u);
  EXPECT_EQ(scan.ClassIconCache[1].MiniIconIndex, 7u);
  // The third cache entry is still free.
  EXPECT_EQ(scan.ClassIconCache[2].MiniIconIndex, kFreeMiniIconIndex);

  // The cache lives for the whole run: a later scan adds no icon again.
  Scan();
  EXPECT_EQ(observer.addedIcons.size(), 2u);
  EXPECT_EQ(scan.Devices[1].ClassImageIndex, 11u);
}

TEST_F(DeviceScanTest, FullIconCacheGivesImageZero)
{
  // Fills every cache entry with mini-icon 1000+i and image i.
  for (int32_t i = 0; i < kClassIconCacheSize; ++i)
    scan.ClassIconCache[i] = {static_cast<uint32_t>(1000 + i), static_cast<uint32_t>(i)};
  AddDevice(kUsbClass, "new").MiniIconIndex = 5;
  // This index matches entry 1,023, while index 5 finds neither a match nor a free entry.
  AddDevice(kNetClass, "cached").MiniIconIndex = 1000 + 1023;

  Scan();

  EXPECT_EQ(scan.Devices[0].ClassImageIndex, 0u);
  EXPECT_EQ(scan.Devices[1].ClassImageIndex, 1023u);
  EXPECT_TRUE(observer.addedIcons.empty());
  EXPECT_TRUE(fake.LiveIcons.empty());
}

// ---------------------------------------------------------------- table

TEST_F(DeviceScanTest, FirstScanSizesTheTableAndFillsRecordsInMemberOrder)
{
  AddDevice(kUsbClass, "a");
  // Member index 1 cannot be enumerated and is skipped.
  AddDevice(kUsbClass, "b").EnumError = platform::kErrorInvalidData;  // skipped member index
  AddDevice(kUsbClass, "c");

  Scan();

  // Total counts the readable devices, 2. Capacity is Total plus 60, here 62; a first scan of 1
  // device gives 61 and one of 0 gives 60.
  EXPECT_EQ(scan.Total, 2);
  EXPECT_EQ(scan.Capacity, 62);
  ASSERT_EQ(scan.Count, 2);
  EXPECT_EQ(Slot(0, kSlotDeviceDesc), "a%00");
  EXPECT_EQ(Slot(1, kSlotDeviceDesc), "c%00");
  EXPECT_EQ(scan.Devices[0].DeviceNumber, 1);
  // DeviceNumber is the member index plus one, so c, at index 2, gets 3.
  EXPECT_EQ(scan.Devices[1].DeviceNumber, 3) << "member index + 1";
  EXPECT_EQ(scan.Devices[0].Pending, -1);
  EXPECT_EQ(scan.Devices[1].Pending, -1);
  for (int32_t i = scan.Count; i < scan.Capacity; ++i)
    ASSERT_TRUE(AllZero(scan.Devices[i])) << i;
  // One "table" event comes before any record, and each record event shows Done already counting
  // that record.
  EXPECT_EQ(observer.events, (std::vector<std::string>{"start", "table 62", "device 0 done 1", "device 1 done 2",
                                                       "end"}));
  EXPECT_EQ(observer.scanningAtStart, -1);
  EXPECT_EQ(observer.scanningAtEnd, -1);
  EXPECT_EQ(scan.Scanning, 0);
  // The scan closes every device list it opened.
  EXPECT_TRUE(fake.OpenLists.empty());
}

TEST_F(DeviceScanTest, SecondScanWithFewerDevicesLeavesTheRestZero)
{
  for (int i = 0; i < 5; ++i)
    AddDevice(kUsbClass, "dev" + std::to_string(i)).Drivers = {Driver("C:\\a.inf", "a")};
  Scan();
  ASSERT_EQ(scan.Count, 5);
  TScanDeviceInfo* table = scan.Devices;
  // Fields the pages set after a scan must also be cleared by the next one.
  scan.Devices[3].UninstallNodeIndex = 7;  // set by the pages after a scan
  scan.Devices[4].Pending = 0;

  fake.Devices.resize(2);
  Scan();

  EXPECT_EQ(scan.Devices, table) << "the table is made once";
  // Capacity and Total keep their first-scan values, 5 plus 60 and 5; only Count and Done follow
  // the second scan.
  EXPECT_EQ(scan.Capacity, 65);
  EXPECT_EQ(scan.Total, 5);
  EXPECT_EQ(scan.Count, 2);
  EXPECT_EQ(scan.Done, 2) << "the bar stays short of full";
  for (int32_t i = 2; i < scan.Capacity; ++i)
    ASSERT_TRUE(AllZero(scan.Devices[i])) << i;
  EXPECT_EQ(Slot(1, kSlotDeviceDesc), "dev1%00");
}

TEST_F(DeviceScanTest, LaterScanStopsAtTheTableCapacity)
{
  AddDevice(kUsbClass, "first");
  Scan();
  ASSERT_EQ(scan.Capacity, 61);
  // 71 devices now, against a table of 61 records.
  for (int i = 0; i < 70; ++i)
    AddDevice(kUsbClass, "more");
  const int readsBefore = fake.Calls(FakeCall::GetProperty);

  Scan();

  EXPECT_EQ(scan.Count, 61);
  EXPECT_EQ(scan.Done, scan.Total) << "the bar stays full";
  // Only devices that fit in the table have their properties read.
  EXPECT_EQ(fake.Calls(FakeCall::GetProperty) - readsBefore, 61 * kScanPropertyCount)
      << "devices beyond the table are not read";
  EXPECT_EQ(observer.events.back(), "end");
  EXPECT_EQ(scan.Scanning, 0);
}

TEST_F(DeviceScanTest, ScanDuringAScanReturnsAtOnce)
{
  AddDevice(kUsbClass, "a");
  AddDevice(kNetClass, "b");
  int nested = 0;
  // Each message pump starts a nested scan, which must return at once because Scanning is set.
  observer.onMessages = [&] {
    ++nested;
    Scan();
  };

  Scan();

  EXPECT_EQ(nested, 2 * kScanPropertyCount);
  // Only the outer scan opens a device list.
  EXPECT_EQ(fake.Calls(FakeCall::GetClassDevs), 1);
  EXPECT_EQ(scan.Count, 2);
  EXPECT_EQ(std::count(observer.events.begin(), observer.events.end(), "start"), 1);
  EXPECT_EQ(scan.Scanning, 0);
}

TEST_F(DeviceScanTest, UnopenedDeviceListChangesNothing)
{
  AddDevice(kUsbClass, "a");
  // With the device list unopened, there is no table, no events, and the Scanning flag stays
  // clear.
  fake.Fail(FakeCall::GetClassDevs, platform::kErrorInvalidData);

  Scan();

  EXPECT_EQ(scan.Devices, nullptr);
  EXPECT_EQ(scan.Count, 0);
  EXPECT_EQ(scan.Scanning, 0);
  EXPECT_TRUE(observer.events.empty());

  // A later scan that opens the list works as a first scan.
  fake.Fail(FakeCall::GetClassDevs, 0);
  Scan();
  EXPECT_EQ(scan.Count, 1);
}

TEST_F(DeviceScanTest, MembersThatCannotBeReadAreSkipped)
{
  AddDevice(kUsbClass, "a").Drivers = {Driver("C:\\oem1.inf", "a")};
  AddDevice(kUsbClass, "b");
  // Driver enumeration fails for every device. The devices are still recorded, with empty driver
  // slots.
  fake.Fail(FakeCall::EnumDriverInfo, platform::kErrorInvalidData);

  Scan();

  ASSERT_EQ(scan.Count, 2);
  EXPECT_EQ(Slot(0, kSlotDriverInfFileName), "");
  EXPECT_EQ(Slot(0, kSlotDeviceDesc), "a%00");

  scan = TScanState();
  // With no member enumerable, Total is 0, Capacity is the bare 60 and Count is 0, yet the end
  // event is still sent.
  fake.Fail(FakeCall::EnumDeviceInfo, platform::kErrorInvalidData);
  Scan();
  EXPECT_EQ(scan.Total, 0);
  EXPECT_EQ(scan.Capacity, 60);
  EXPECT_EQ(scan.Count, 0);
  EXPECT_EQ(observer.events.back(), "end");
}

TEST_F(DeviceScanTest, ExceptionFromTheWindowEndsTheScanCleanly)
{
  AddDevice(kUsbClass, "a");
  // Throws from the first message pump, inside the scan.
  observer.onMessages = [] { throw std::runtime_error("window failed"); };

  EXPECT_THROW(Scan(), std::runtime_error);

  // Scanning is cleared and every list and icon is released even though the exception escaped.
  EXPECT_EQ(scan.Scanning, 0) << "a later scan can run";
  EXPECT_TRUE(fake.OpenLists.empty());
  EXPECT_TRUE(fake.LiveIcons.empty());
  observer.onMessages = nullptr;
  Scan();
  EXPECT_EQ(scan.Count, 1);
}

TEST(DeviceScanTables, SlotNamesAndPropertyCodesMatch)
{
  // Each property slot's name is the name of the property code it reads.
  const std::vector<std::pair<uint32_t, const char*>> codes = {
      {28, "SPDRP_ADDRESS"}, {21, "SPDRP_BUSNUMBER"}, {19, "SPDRP_BUSTYPEGUID"}, {7, "SPDRP_CLASS"},
      {8, "SPDRP_CLASSGUID"}, {2, "SPDRP_COMPATIBLEIDS"}, {30, "SPDRP_DEVICE_POWER_DATA"}, {0, "SPDRP_DEVICEDESC"},
      {25, "SPDRP_DEVTYPE"}, {9, "SPDRP_DRIVER"}, {22, "SPDRP_ENUMERATOR_NAME"}, {26, "SPDRP_EXCLUSIVE"},
      {12, "SPDRP_FRIENDLYNAME"}, {1, "SPDRP_HARDWAREID"}, {34, "SPDRP_INSTALL_STATE"},
      {13, "SPDRP_LOCATION_INFORMATION"}, {35, "SPDRP_LOCATION_PATHS"}, {18, "SPDRP_LOWERFILTERS"}, {11, "SPDRP_MFG"},
      {14, "SPDRP_PHYSICAL_DEVICE_OBJECT_NAME"}, {24, "SPDRP_SECURITY_SDS"}, {4, "SPDRP_SERVICE"},
      {29, "SPDRP_UI_NUMBER_DESC_FORMAT"}, {17, "SPDRP_UPPERFILTERS"}, {15, "SPDRP_CAPABILITIES"},
  };
  // One entry per property slot; the derived slots after them are checked by name only.
  ASSERT_EQ(codes.size(), static_cast<size_t>(kScanPropertyCount));
  for (int32_t s = 0; s < kScanPropertyCount; ++s) {
    EXPECT_EQ(kScanSlotProperty[s], codes[s].first) << s;
    EXPECT_STREQ(kScanSlotNames[s], codes[s].second) << s;
  }
  EXPECT_STREQ(kScanSlotNames[kSlotClassGuidName], "ClassGuidName");
  EXPECT_STREQ(kScanSlotNames[kSlotBackupInfFileName], "BackupInfFileName");
}

}  // namespace
}  // namespace qv

#include "core/uninstall.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/devicetree.h"
#include "core/strtools.h"
#include "core/systools.h"
#include "platform/devices.h"
#include "platform/registry.h"
#include "platform/services.h"

namespace qv {

namespace {

constexpr int32_t kItemBufferSize = 2048;
constexpr int32_t kValueBufferSize = 10240;
constexpr int32_t kIdBufferSize = 2048;
const char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services\\";

// Slots shown as device properties, in row order; the caption is the slot's
// name without its prefix.
constexpr int32_t kPropertyRows[] = {
    kSlotClass,          kSlotClassGuid,
    kSlotCompatibleIds,  kSlotDevicePowerData,
    kSlotDevType,        kSlotDriver,
    kSlotEnumeratorName, kSlotExclusive,
    kSlotHardwareId,     kSlotInstallState,
    kSlotLocationInformation, kSlotLocationPaths,
    kSlotLowerFilters,   kSlotMfg,
    kSlotPhysicalDeviceObjectName, kSlotSecuritySds,
    kSlotService,        kSlotUiNumberDescFormat,
    kSlotUpperFilters,   kSlotCapabilities,
    kSlotClassGuidName,  kSlotDriverInfSectionName,
    kSlotDriverInfFileName, kSlotDriverInfDrvDescription,
    kSlotDriverInfDescription, kSlotDriverInfMfgName,
    kSlotDriverInfProviderName, kSlotDriverInfDriverDate,
    kSlotDriverInfDriverVersion, kSlotDriverInfDriverBackInfPath,
};

std::string PropertyCaption(int32_t slot)
{
  std::string name = kScanSlotNames[slot];
  for (const char* prefix : {"SPDRP_", "DriverInf_"})
    if (name.compare(0, std::strlen(prefix), prefix) == 0)
      return name.substr(std::strlen(prefix));
  return name;
}

bool ValidRecord(const TScanState& scan, int32_t index)
{
  return scan.Devices && index >= 0 && index < scan.Count;
}

uint64_t LittleEndian(const uint8_t* bytes, int count)
{
  uint64_t v = 0;
  for (int i = count - 1; i >= 0; --i)
    v = (v << 8) | bytes[i];
  return v;
}

// The text of one service value, by its type; empty gives no row.
std::string ServiceValueText(uint32_t type, const uint8_t* data, uint32_t size, int32_t& image)
{
  switch (type) {
    case platform::kRegSz:
    case platform::kRegExpandSz:
    case platform::kRegMultiSz: {
      image = kRowImageText;
      std::vector<char> utf8(kValueBufferSize, 0);
      const int32_t n = AnsiToUtf8Buf(reinterpret_cast<const char*>(data), static_cast<int32_t>(size), utf8.data(),
                                      kValueBufferSize - 1);
      std::vector<char> encoded(kValueBufferSize, 0);
      const int32_t m = UrlEncodeBuf(utf8.data(), n, encoded.data(), kValueBufferSize - 1);
      return std::string(encoded.data(), m);
    }
    case platform::kRegDword:
    case platform::kRegDwordBigEndian:
    case platform::kRegQword: {
      image = kRowImageNumber;
      // Both 32-bit types are shown in the byte order they are stored in.
      char text[32] = {};
      if (size == 4)
        std::snprintf(text, sizeof text, "0x%08" PRIX32, static_cast<uint32_t>(LittleEndian(data, 4)));
      else if (size == 8)
        std::snprintf(text, sizeof text, "0x%08" PRIX64, LittleEndian(data, 8));
      return text;
    }
    default: {
      image = kRowImageNumber;
      std::string text;
      BytesToDecimalText(data, static_cast<int32_t>(size), text, ' ');
      return text;
    }
  }
}

// Whether a device property read now, percent-encoded, equals the stored text
// (ASCII letters compared without regard to case).
bool SameIds(platform::Devices& devices, platform::DevInfoList list, const platform::DevInfoData& device,
             uint32_t property, const TScanDeviceInfo& record, int32_t slot)
{
  const int32_t storedLength = static_cast<int32_t>(strnlen(record.Text[slot], kScanSlotSize));
  if (storedLength <= 0)
    return false;
  std::vector<uint8_t> raw(kIdBufferSize, 0);
  uint32_t type = 0, required = 0;
  if (devices.GetDeviceRegistryProperty(list, device, property, &type, raw.data(), kIdBufferSize, &required) !=
      platform::kErrorSuccess)
    return false;
  const int32_t count = static_cast<int32_t>(required < kIdBufferSize ? required : kIdBufferSize);
  std::vector<char> encoded(kIdBufferSize, 0);
  const int32_t n = UrlEncodeBuf(reinterpret_cast<const char*>(raw.data()), count, encoded.data(), kIdBufferSize);
  return n == storedLength && SameTextBuf(encoded.data(), record.Text[slot], storedLength);
}

// The instance ID the scan kept for record `index`; empty when none.
std::string StoredInstanceId(const TScanState& scan, int32_t index)
{
  return scan.InstanceIds ? std::string(scan.InstanceIds[index], strnlen(scan.InstanceIds[index], kInstanceIdSize))
                          : std::string();
}

// The instance ID of a device of an open list; empty when it cannot be read.
std::string InstanceIdOf(platform::Devices& devices, platform::DevInfoList list, const platform::DevInfoData& device)
{
  char id[kInstanceIdSize] = {};
  if (devices.GetDeviceInstanceId(list, device, id, kInstanceIdSize, nullptr) != platform::kErrorSuccess)
    return std::string();
  return std::string(id, strnlen(id, kInstanceIdSize));
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b)
{
  return a.size() == b.size() && SameTextBuf(a.data(), b.data(), static_cast<int32_t>(a.size()));
}

// Whether the device now at the record's member index is the scanned one.
// Only its instance ID tells it from an identical device that moved up to
// that index, so without one kept by the scan it is never taken for the
// scanned one. Compatible IDs are shared by a whole class of devices (every
// USB stick has the same), so they count only for a record without hardware
// IDs.
bool SameDevice(platform::Devices& devices, platform::DevInfoList list, const platform::DevInfoData& device,
                const TScanState& scan, int32_t index)
{
  const std::string stored = StoredInstanceId(scan, index);
  if (stored.empty() || !SameTextIgnoringCase(InstanceIdOf(devices, list, device), stored))
    return false;
  const TScanDeviceInfo& record = scan.Devices[index];
  if (record.Text[kSlotHardwareId][0] != '\0')
    return SameIds(devices, list, device, platform::kSpdrpHardwareId, record, kSlotHardwareId);
  return SameIds(devices, list, device, platform::kSpdrpCompatibleIds, record, kSlotCompatibleIds);
}

// Whether a present device other than the removed one (known by its instance
// ID; it may still be listed until the machine restarts) names the service.
// When the devices cannot be listed, or one of them cannot be read, the
// service counts as used: only a device without a service property is known
// not to use it.
bool ServiceUsedByOthers(const std::string& name, const std::string& removedInstanceId)
{
  platform::Devices& devices = platform::TheDevices();
  platform::DevInfoList list = platform::kInvalidDevInfoList;
  if (devices.GetClassDevs(nullptr, nullptr, platform::kDigcfAllClasses | platform::kDigcfPresent, &list) !=
      platform::kErrorSuccess)
    return true;
  bool used = false;
  char service[kItemBufferSize];
  for (uint32_t member = 0; !used; ++member) {
    platform::DevInfoData device{};
    const long rc = devices.EnumDeviceInfo(list, member, &device);
    if (rc == platform::kErrorNoMoreItems)
      break;
    if (rc != platform::kErrorSuccess) {
      used = true;
      break;
    }
    std::memset(service, 0, sizeof service);
    const long read = devices.GetDeviceRegistryProperty(list, device, platform::kSpdrpService, nullptr,
                                                        reinterpret_cast<uint8_t*>(service), sizeof service - 1,
                                                        nullptr);
    if (read == platform::kErrorInvalidData)
      continue;  // the device names no service
    if (read != platform::kErrorSuccess) {
      used = true;
      break;
    }
    if (!SameTextIgnoringCase(std::string(service, strnlen(service, sizeof service)), name))
      continue;
    used = removedInstanceId.empty() || !SameTextIgnoringCase(InstanceIdOf(devices, list, device), removedInstanceId);
  }
  devices.DestroyDeviceInfoList(list);
  return used;
}

}  // namespace

void AddUninstallItem(std::vector<TUninstallRow>& rows, const std::string& caption, const std::string& value,
                      int32_t imageIndex)
{
  char buffer[kItemBufferSize];
  std::memset(buffer, 0, sizeof buffer);
  const int32_t n = ReplaceInBuf(value.data(), static_cast<int32_t>(value.size()), "%00", " ", buffer,
                                 kItemBufferSize - 1, kMatchExact);
  const std::string cleaned = TrimControls(UrlDecodeStr(std::string(buffer, strnlen(buffer, n))));
  if (cleaned.empty())
    return;
  rows.push_back({caption, cleaned, imageIndex > 0 ? imageIndex : kRowImageNone});
}

void AddServiceValueRows(std::vector<TUninstallRow>& rows, const std::string& storedService)
{
  platform::RegKey key = 0;
  if (!OpenRegKeyRead(platform::kHKeyLocalMachine, kServicesKey + UrlDecodeStr(storedService), key))
    return;
  platform::Registry& registry = platform::TheRegistry();
  TStringList names;
  ListRegValueNames(names, key);
  std::vector<uint8_t> data(kValueBufferSize);
  for (const std::string& name : names) {
    std::fill(data.begin(), data.end(), 0);
    uint32_t type = 0;
    uint32_t size = kValueBufferSize - 1;
    // Queried under its own name: a name with blanks at its ends is another
    // value than its trimmed form.
    if (registry.QueryValue(key, name.c_str(), &type, data.data(), &size) != platform::kErrorSuccess || size == 0 ||
        size > kValueBufferSize - 1)
      continue;
    int32_t image = kRowImageNumber;
    const std::string text = ServiceValueText(type, data.data(), size, image);
    AddUninstallItem(rows, TrimControls(name), text, image);
  }
  registry.CloseKey(key);
}

std::vector<TUninstallRow> UninstallDeviceRows(const TScanDeviceInfo& record)
{
  std::vector<TUninstallRow> rows;
  AddUninstallItem(rows, "Driver Info", StoredDisplayName(record), kRowImageNone);
  for (int32_t slot : kPropertyRows)
    AddUninstallItem(rows, PropertyCaption(slot), StoredText(record, slot), kRowImageProperty);
  AddUninstallItem(rows, "-", "-", kRowImageNone);
  const std::string service = StoredText(record, kSlotService);
  AddUninstallItem(rows, "Service Registry Info", service, kRowImageNone);
  AddServiceValueRows(rows, service);
  return rows;
}

void UninstallDriver(int32_t index, bool& ok)
{
  UninstallDriver(gScanState, index, ok);
}

void UninstallDriver(const TScanState& scan, int32_t index, bool& ok)
{
  ok = false;
  if (!ValidRecord(scan, index) || scan.Devices[index].DeviceNumber < 1)
    return;
  const TScanDeviceInfo& record = scan.Devices[index];
  platform::Devices& devices = platform::TheDevices();
  platform::DevInfoList list = platform::kInvalidDevInfoList;
  if (devices.GetClassDevs(nullptr, nullptr, platform::kDigcfAllClasses | platform::kDigcfPresent, &list) !=
      platform::kErrorSuccess)
    return;
  platform::DevInfoData device{};
  if (devices.EnumDeviceInfo(list, static_cast<uint32_t>(record.DeviceNumber - 1), &device) ==
          platform::kErrorSuccess &&
      SameDevice(devices, list, device, scan, index))
    ok = devices.CallClassInstaller(platform::kDifRemove, list, device) == platform::kErrorSuccess;
  devices.DestroyDeviceInfoList(list);
}

void DeleteDriverServer(int32_t index, bool& ok)
{
  DeleteDriverServer(gScanState, index, ok);
}

void DeleteDriverServer(const TScanState& scan, int32_t index, bool& ok)
{
  ok = false;
  if (!ValidRecord(scan, index))
    return;
  const std::string name = UrlDecodeStr(StoredText(scan.Devices[index], kSlotService));
  platform::Services& services = platform::TheServices();
  platform::ScHandle manager = 0;
  if (services.OpenManager(platform::kScManagerEnumerateService, &manager) != platform::kErrorSuccess)
    return;
  platform::ScHandle service = 0;
  if (!name.empty() && !ServiceUsedByOthers(name, StoredInstanceId(scan, index)) &&
      services.Open(manager, name.c_str(), platform::kServiceAllAccess, &service) == platform::kErrorSuccess) {
    // A boot or system driver is loaded before anything could bring it back:
    // deleting it can leave the machine unable to start.
    platform::ServiceConfig config{};
    if (services.QueryConfig(service, &config) == platform::kErrorSuccess &&
        config.StartType != platform::kServiceBootStart && config.StartType != platform::kServiceSystemStart) {
      platform::ServiceStatus status{};
      services.Control(service, platform::kServiceControlStop, &status);  // a service that is not running stays so
      ok = services.Delete(service) == platform::kErrorSuccess;
    }
    services.Close(service);
  }
  services.Close(manager);
}

std::vector<int32_t> ReportSlideTops(int32_t panelHeight)
{
  std::vector<int32_t> tops;
  for (int32_t top = panelHeight; top > kReportMemoTop;) {
    top -= 10;
    if (top < kReportMemoTop)
      top = kReportMemoTop;
    tops.push_back(top);
  }
  return tops;
}

TServiceRemoval RemoveDriverService(int32_t index)
{
  return RemoveDriverService(gScanState, index);
}

TServiceRemoval RemoveDriverService(const TScanState& scan, int32_t index)
{
  bool ok = false;
  DeleteDriverServer(scan, index, ok);
  if (ok)
    return TServiceRemoval::Deleted;
  if (!ValidRecord(scan, index) || UrlDecodeStr(StoredText(scan.Devices[index], kSlotService)).empty())
    return TServiceRemoval::NoService;
  return TServiceRemoval::Failed;
}

std::vector<TReportLine> UninstallReportLines(const std::vector<TUninstallRow>& rows, TServiceRemoval service)
{
  std::vector<TReportLine> lines;
  lines.push_back({"Uninstall Driver", false});
  for (const TUninstallRow& row : rows)
    if (row.ImageIndex == kRowImageProperty)
      lines.push_back({row.Caption + ": " + row.Value, true});
  if (service != TServiceRemoval::Deleted && service != TServiceRemoval::Failed)
    return lines;
  const std::string rule(52, '=');
  for (const char* text : {"", rule.c_str(), "     Remove the corresponding service program", rule.c_str(), ""})
    lines.push_back({text, false});
  if (service == TServiceRemoval::Failed) {
    // The device is gone but its service is not: say so rather than stay silent.
    for (const TUninstallRow& row : rows)
      if (row.Caption == "Service Registry Info")
        lines.push_back({row.Caption + ": " + row.Value + " ...... Not deleted", false});
    return lines;
  }
  for (const TUninstallRow& row : rows)
    if (row.ImageIndex == kRowImageText || row.ImageIndex == kRowImageNumber)
      lines.push_back({row.Caption + ": " + row.Value + " ...... Deleted", true});
  return lines;
}

}  // namespace qv

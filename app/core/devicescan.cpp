#include "core/devicescan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

#include "core/strtools.h"
#include "core/systools.h"

namespace qv {

const char* const kScanSlotNames[kScanSlotCount] = {
    "SPDRP_ADDRESS",
    "SPDRP_BUSNUMBER",
    "SPDRP_BUSTYPEGUID",
    "SPDRP_CLASS",
    "SPDRP_CLASSGUID",
    "SPDRP_COMPATIBLEIDS",
    "SPDRP_DEVICE_POWER_DATA",
    "SPDRP_DEVICEDESC",
    "SPDRP_DEVTYPE",
    "SPDRP_DRIVER",
    "SPDRP_ENUMERATOR_NAME",
    "SPDRP_EXCLUSIVE",
    "SPDRP_FRIENDLYNAME",
    "SPDRP_HARDWAREID",
    "SPDRP_INSTALL_STATE",
    "SPDRP_LOCATION_INFORMATION",
    "SPDRP_LOCATION_PATHS",
    "SPDRP_LOWERFILTERS",
    "SPDRP_MFG",
    "SPDRP_PHYSICAL_DEVICE_OBJECT_NAME",
    "SPDRP_SECURITY_SDS",
    "SPDRP_SERVICE",
    "SPDRP_UI_NUMBER_DESC_FORMAT",
    "SPDRP_UPPERFILTERS",
    "SPDRP_CAPABILITIES",
    "ClassGuidName",
    "DriverInf_SectionName",
    "DriverInf_InfFileName",
    "DriverInf_DrvDescription",
    "DriverInf_Description",
    "DriverInf_MfgName",
    "DriverInf_ProviderName",
    "DriverInf_DriverDate",
    "DriverInf_DriverVersion",
    "DriverInf_DriverBackInfPath",
    "BackupInfFileName",
};

const uint32_t kScanSlotProperty[kScanPropertyCount] = {
    platform::kSpdrpAddress,         platform::kSpdrpBusNumber,
    platform::kSpdrpBusTypeGuid,     platform::kSpdrpClass,
    platform::kSpdrpClassGuid,       platform::kSpdrpCompatibleIds,
    platform::kSpdrpDevicePowerData, platform::kSpdrpDeviceDesc,
    platform::kSpdrpDevType,         platform::kSpdrpDriver,
    platform::kSpdrpEnumeratorName,  platform::kSpdrpExclusive,
    platform::kSpdrpFriendlyName,    platform::kSpdrpHardwareId,
    platform::kSpdrpInstallState,    platform::kSpdrpLocationInformation,
    platform::kSpdrpLocationPaths,   platform::kSpdrpLowerFilters,
    platform::kSpdrpMfg,             platform::kSpdrpPhysicalDeviceObjectName,
    platform::kSpdrpSecuritySds,     platform::kSpdrpService,
    platform::kSpdrpUiNumberDescFormat, platform::kSpdrpUpperFilters,
    platform::kSpdrpCapabilities,
};

TScanState gScanState;
TScanDeviceInfo*& gScanDevices = gScanState.Devices;
int32_t& gScanCapacity = gScanState.Capacity;
int32_t& gScanCount = gScanState.Count;
int32_t& gScanning = gScanState.Scanning;
int32_t& gScanDone = gScanState.Done;
int32_t& gScanTotal = gScanState.Total;
TClassIconCacheEntry (&gClassIconCache)[kClassIconCacheSize] = gScanState.ClassIconCache;

namespace {

constexpr uint32_t kPropertyBufferSize = 2u * 1024 * 1024;
constexpr uint32_t kTextBufferSize = 3u * 1024 * 1024;
constexpr int32_t kSlotCapacity = kScanSlotSize - 1;
constexpr uint32_t kDigcfPresentAll = platform::kDigcfAllClasses | platform::kDigcfPresent;

// A scan's work buffer. It is zero beyond the bytes that its last use can
// have written (what the call reported), so clearing it before the next use
// only touches those bytes instead of the whole buffer.
class WorkBuffer {
 public:
  explicit WorkBuffer(uint32_t size) : data_(static_cast<uint8_t*>(std::calloc(size, 1))), size_(size)
  {
    if (!data_)
      throw std::bad_alloc();
  }
  ~WorkBuffer() { std::free(data_); }
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;

  uint8_t* Clear()
  {
    std::memset(data_, 0, used_);
    used_ = 0;
    return data_;
  }
  char* ClearText() { return reinterpret_cast<char*>(Clear()); }
  // A call reported count bytes (written or needed).
  void Used(uint64_t count) { used_ = std::max<uint32_t>(used_, static_cast<uint32_t>(std::min<uint64_t>(count, size_))); }
  uint32_t Size() const { return size_; }

 private:
  uint8_t* data_;
  uint32_t size_;
  uint32_t used_ = 0;
};

bool IsAlnum(uint8_t c)
{
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Length of the percent-encoded form, without any capacity limit.
uint64_t EncodedLength(const uint8_t* src, uint32_t count)
{
  uint64_t length = 0;
  for (uint32_t i = 0; i < count; ++i)
    length += IsAlnum(src[i]) ? 1 : 3;
  return length;
}

// Stores the whole encoded form of a property value, or nothing when it would
// not fit the slot (a value is never cut). Encoding with capacity 1,024 gives
// exactly the unlimited result whenever that result is at most 1,023 bytes.
void StoreEncodedWhole(const void* src, uint32_t count, char* slot)
{
  uint64_t length = EncodedLength(static_cast<const uint8_t*>(src), count);
  if (length < 1 || length > static_cast<uint64_t>(kSlotCapacity))
    return;
  UrlEncodeBuf(static_cast<const char*>(src), static_cast<int32_t>(count), slot, kScanSlotSize);
}

// Encodes a NUL-terminated text into a slot, cut at the slot's capacity.
void StoreEncodedText(const char* text, size_t maxLength, char* slot)
{
  UrlEncodeBuf(text, static_cast<int32_t>(strnlen(text, maxLength)), slot, kSlotCapacity);
}

// A text in the ANSI code page, converted to UTF-8, encoded, cut at the slot.
void StoreUtf8Text(const char* text, size_t maxLength, char* slot)
{
  char utf8[kScanSlotSize] = {};
  int32_t n = AnsiToUtf8Buf(text, static_cast<int32_t>(strnlen(text, maxLength)), utf8, kSlotCapacity);
  UrlEncodeBuf(utf8, n, slot, kSlotCapacity);
}

void ReadProperty(platform::Devices& devices, platform::DevInfoList list, const platform::DevInfoData& device,
                  uint32_t property, WorkBuffer& propertyBuffer, char* slot)
{
  uint8_t* buffer = propertyBuffer.Clear();
  uint32_t type = 0;
  uint32_t required = 0;
  long rc = devices.GetDeviceRegistryProperty(list, device, property, &type, buffer, propertyBuffer.Size(), &required);
  // A property the device does not have leaves the buffer untouched. Wine
  // then reports the whole buffer as needed; counting that would clear 2 MiB
  // for each of the ten or so properties a device lacks (measured under
  // wine: 3 GiB of clearing in a scan of 158 devices, and the calls after
  // each clear slowed by the cold cache).
  propertyBuffer.Used(rc == platform::kErrorInvalidData ? 0 : required);
  if (rc != platform::kErrorSuccess)
    return;
  uint32_t count = std::min(required, propertyBuffer.Size());
  if (count == 0)
    return;
  switch (type) {
    case platform::kRegSz: {
      char utf8[kScanSlotSize] = {};
      int32_t n = AnsiToUtf8Buf(reinterpret_cast<const char*>(buffer), static_cast<int32_t>(count), utf8,
                                kSlotCapacity);
      StoreEncodedWhole(utf8, static_cast<uint32_t>(n), slot);
      break;
    }
    case platform::kRegBinary:
      StoreEncodedWhole(buffer, count, slot);
      break;
    case platform::kRegDword:
    case platform::kRegDwordBigEndian: {
      // Big-endian values are read in the same (little-endian) order as
      // REG_DWORD; bytes the call did not report count as zero.
      uint8_t b[4] = {};
      std::memcpy(b, buffer, std::min<uint32_t>(count, 4));
      uint32_t value = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
      std::snprintf(slot, kScanSlotSize, "%lu", static_cast<unsigned long>(value));
      break;
    }
    case platform::kRegQword: {
      uint8_t b[8] = {};
      std::memcpy(b, buffer, std::min<uint32_t>(count, 8));
      uint64_t value = 0;
      for (int i = 7; i >= 0; --i)
        value = (value << 8) | b[i];
      std::snprintf(slot, kScanSlotSize, "%llu", static_cast<unsigned long long>(value));
      break;
    }
    default:
      // Multi-strings and the rest: every byte, NULs included, no conversion.
      StoreEncodedWhole(buffer, count, slot);
      break;
  }
}

// The INF file name without its folder begins with "oem" (an INF installed
// from outside the system's own set).
bool IsOemInf(const char* path)
{
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/')
      name = p + 1;
  return std::strlen(name) >= 3 && std::strncmp(name, "oem", 3) == 0;
}

void ClearDriverSlots(TScanDeviceInfo& rec)
{
  std::memset(rec.Text[kSlotDriverInfSectionName], 0,
              sizeof rec.Text[0] * (kSlotBackupInfFileName - kSlotDriverInfSectionName + 1));
}

// Keeps the first compatible driver from an "oem" INF, else the last one
// enumerated.
void ReadCompatibleDriver(platform::Devices& devices, void* storeLocation, platform::DevInfoList list,
                          const platform::DevInfoData& device, WorkBuffer& propertyBuffer, WorkBuffer& textBuffer,
                          TScanDeviceInfo& rec)
{
  if (devices.BuildDriverInfoList(list, device, platform::kSpditCompatDriver) != platform::kErrorSuccess)
    return;
  for (uint32_t index = 0;; ++index) {
    platform::DriverInfo driver{};
    long rc = devices.EnumDriverInfo(list, device, platform::kSpditCompatDriver, index, &driver);
    if (rc == platform::kErrorNoMoreItems)
      break;
    if (rc != platform::kErrorSuccess)
      continue;

    ClearDriverSlots(rec);
    StoreUtf8Text(driver.Description, sizeof driver.Description, rec.Text[kSlotDriverInfDescription]);
    StoreUtf8Text(driver.MfgName, sizeof driver.MfgName, rec.Text[kSlotDriverInfMfgName]);
    StoreEncodedText(driver.ProviderName, sizeof driver.ProviderName, rec.Text[kSlotDriverInfProviderName]);
    char version[64];
    std::snprintf(version, sizeof version, "%u.%u.%u.%u", static_cast<unsigned>(driver.DriverVersion >> 48),
                  static_cast<unsigned>((driver.DriverVersion >> 32) & 0xFFFF),
                  static_cast<unsigned>((driver.DriverVersion >> 16) & 0xFFFF),
                  static_cast<unsigned>(driver.DriverVersion & 0xFFFF));
    StoreEncodedText(version, sizeof version, rec.Text[kSlotDriverInfDriverVersion]);

    platform::DriverInfoDetail detail{};
    uint32_t required = 0;
    uint8_t* raw = propertyBuffer.Clear();
    rc = devices.GetDriverInfoDetail(list, device, driver, raw, propertyBuffer.Size(), &required, &detail);
    propertyBuffer.Used(required);
    if (rc != platform::kErrorSuccess)
      continue;

    StoreEncodedText(detail.SectionName, sizeof detail.SectionName, rec.Text[kSlotDriverInfSectionName]);
    StoreEncodedText(detail.InfFileName, sizeof detail.InfFileName, rec.Text[kSlotDriverInfFileName]);
    StoreUtf8Text(detail.DrvDescription, sizeof detail.DrvDescription, rec.Text[kSlotDriverInfDrvDescription]);

    char* text = textBuffer.ClearText();
    int32_t dateChars = devices.FormatShortDate(detail.InfDate, text, static_cast<int32_t>(textBuffer.Size()));
    textBuffer.Used(dateChars > 0 ? static_cast<uint32_t>(dateChars) : 0);
    StoreEncodedText(text, textBuffer.Size(), rec.Text[kSlotDriverInfDriverDate]);

    StoreEncodedText(detail.InfFileName, sizeof detail.InfFileName, rec.Text[kSlotBackupInfFileName]);

    if (storeLocation) {
      // The call's result does not matter: what it reports as needed (the
      // terminating NUL included) is stored, zeros where it wrote nothing.
      text = textBuffer.ClearText();
      required = 0;
      devices.GetInfDriverStoreLocation(storeLocation, detail.InfFileName, text, textBuffer.Size(), &required);
      textBuffer.Used(required);
      UrlEncodeBuf(text, static_cast<int32_t>(std::min(required, textBuffer.Size())),
                   rec.Text[kSlotDriverInfDriverBackInfPath], kSlotCapacity);
    }

    if (IsOemInf(detail.InfFileName))
      break;
  }
}

// Image index of the device's class icon; the first class met with a
// mini-icon index gives the image for every later class with that index.
uint32_t ClassImage(TClassIconCacheEntry (&cache)[kClassIconCacheSize], platform::Devices& devices,
                    const platform::Guid& classGuid, ScanObserver& observer)
{
  platform::IconHandle icon = 0;
  int32_t mini = 0;
  if (devices.LoadClassIcon(classGuid, &icon, &mini) != platform::kErrorSuccess)
    return 0;
  const uint32_t miniIndex = static_cast<uint32_t>(mini);
  uint32_t image = 0;
  bool found = false;
  for (const auto& entry : cache) {
    if (entry.MiniIconIndex == miniIndex) {
      image = entry.ImageIndex;
      found = true;
      break;
    }
  }
  if (!found) {
    for (auto& entry : cache) {
      if (entry.MiniIconIndex == kFreeMiniIconIndex) {
        // Destroy the icon even when the window fails to take it.
        struct IconGuard {
          platform::Devices& devices;
          platform::IconHandle icon;
          ~IconGuard() { devices.DestroyIcon(icon); }
        } guard{devices, icon};
        image = observer.AddClassIcon(icon);
        entry.ImageIndex = image;
        entry.MiniIconIndex = miniIndex;
        return image;
      }
    }
  }
  devices.DestroyIcon(icon);
  return image;
}

void ReadClassDescription(platform::Devices& devices, const platform::Guid& classGuid, WorkBuffer& propertyBuffer,
                          char* slot)
{
  char* buffer = reinterpret_cast<char*>(propertyBuffer.Clear());
  std::memset(slot, 0, kScanSlotSize);
  uint32_t required = 0;
  long rc = devices.GetClassDescription(classGuid, buffer, propertyBuffer.Size(), &required);
  propertyBuffer.Used(required);
  if (rc != platform::kErrorSuccess)
    return;
  char utf8[kScanSlotSize] = {};
  int32_t n = AnsiToUtf8Buf(buffer, static_cast<int32_t>(std::min(required, propertyBuffer.Size())), utf8,
                            kSlotCapacity);
  UrlEncodeBuf(utf8, n, slot, kSlotCapacity);
}

// Ends the scan's hold on the device list and on Scanning when the scan
// leaves early through an exception from the window side.
struct ScanGuard {
  platform::Devices& devices;
  platform::DevInfoList list;
  int32_t& scanning;
  bool listOpen = true;
  bool active = true;
  ~ScanGuard()
  {
    if (listOpen)
      devices.DestroyDeviceInfoList(list);
    if (active)
      scanning = 0;
  }
};

}  // namespace

TScanState& TScanState::operator=(TScanState&& other) noexcept
{
  if (this != &other) {
    delete[] Devices;
    delete[] InstanceIds;
    Devices = std::exchange(other.Devices, nullptr);
    InstanceIds = std::exchange(other.InstanceIds, nullptr);
    Capacity = other.Capacity;
    Count = other.Count;
    Scanning = other.Scanning;
    Done = other.Done;
    Total = other.Total;
    std::copy(std::begin(other.ClassIconCache), std::end(other.ClassIconCache), std::begin(ClassIconCache));
  }
  return *this;
}

void ScanDriver(TScanState& state, ScanObserver& observer, void* storeLocation)
{
  if (state.Scanning)
    return;
  platform::Devices& devices = platform::TheDevices();
  platform::DevInfoList list = platform::kInvalidDevInfoList;
  if (devices.GetClassDevs(nullptr, nullptr, kDigcfPresentAll, &list) != platform::kErrorSuccess ||
      list == platform::kInvalidDevInfoList)
    return;
  ScanGuard guard{devices, list, state.Scanning};
  state.Scanning = -1;
  state.Done = 0;
  observer.OnScanStart();

  // The two work buffers are kept from the first scan on: taking 5 MiB of
  // fresh memory on every scan costs more page faults than the scan's own
  // work (measured under wine: 8 of 10 ms per scan of 8 devices).
  static const auto propertyBuffer = std::make_unique<WorkBuffer>(kPropertyBufferSize);
  static const auto textBuffer = std::make_unique<WorkBuffer>(kTextBufferSize);
  propertyBuffer->Clear();
  textBuffer->Clear();

  if (!state.Devices) {
    int32_t count = 0;
    for (uint32_t member = 0;; ++member) {
      platform::DevInfoData device{};
      long rc = devices.EnumDeviceInfo(list, member, &device);
      if (rc == platform::kErrorNoMoreItems)
        break;
      if (rc == platform::kErrorSuccess)
        ++count;
    }
    state.Total = count;
    state.Capacity = count + kScanCapacitySpare;
    state.Devices = new TScanDeviceInfo[state.Capacity];  // cleared below, as on every scan
  }
  if (!state.InstanceIds)
    state.InstanceIds = new TDeviceInstanceId[state.Capacity];
  observer.OnTableReady(state.Capacity);
  std::memset(static_cast<void*>(state.Devices), 0, sizeof(TScanDeviceInfo) * static_cast<size_t>(state.Capacity));
  std::memset(state.InstanceIds, 0, sizeof(TDeviceInstanceId) * static_cast<size_t>(state.Capacity));
  state.Count = 0;

  for (uint32_t member = 0;; ++member) {
    // The table is never enlarged: once a later scan has filled every record
    // it stops, and the devices beyond the table are neither read nor listed.
    if (state.Count >= state.Capacity)
      break;
    platform::DevInfoData device{};
    long rc = devices.EnumDeviceInfo(list, member, &device);
    if (rc == platform::kErrorNoMoreItems)
      break;
    if (rc != platform::kErrorSuccess)
      continue;

    TScanDeviceInfo& rec = state.Devices[state.Count];
    rec.ClassImageIndex = ClassImage(state.ClassIconCache, devices, device.ClassGuid, observer);
    ReadCompatibleDriver(devices, storeLocation, list, device, *propertyBuffer, *textBuffer, rec);
    for (int32_t slot = 0; slot < kScanPropertyCount; ++slot) {
      observer.ProcessMessages();
      ReadProperty(devices, list, device, kScanSlotProperty[slot], *propertyBuffer, rec.Text[slot]);
    }
    ReadClassDescription(devices, device.ClassGuid, *propertyBuffer, rec.Text[kSlotClassGuidName]);
    rec.DeviceNumber = static_cast<int32_t>(member + 1);
    rec.Pending = -1;
    char* instanceId = state.InstanceIds[state.Count];
    if (devices.GetDeviceInstanceId(list, device, instanceId, kInstanceIdSize, nullptr) != platform::kErrorSuccess)
      std::memset(instanceId, 0, kInstanceIdSize);

    if (state.Done < state.Total)
      ++state.Done;
    observer.OnDeviceScanned(state.Count, rec);
    ++state.Count;
  }

  guard.listOpen = false;
  devices.DestroyDeviceInfoList(list);
  observer.OnScanEnd();
  state.Scanning = 0;
  guard.active = false;
}

void* LookUpInfDriverStoreLocation(platform::Process& process, platform::ModuleHandle& module)
{
  module = process.LoadModule("Setupapi.dll");
  return module ? process.GetProcAddress(module, "SetupGetInfDriverStoreLocationA") : nullptr;
}

}  // namespace qv

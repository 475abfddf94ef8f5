// The device table and the device scan that fills it. Every text of a record
// is percent-encoded (see UrlEncodeBuf) and NUL-terminated within its slot;
// the windows decode a slot only to show it. Main thread only.
#pragma once
#include <cstdint>

#include "platform/devices.h"
#include "platform/process.h"

namespace qv {

inline constexpr int32_t kScanSlotCount = 36;
inline constexpr int32_t kScanSlotSize = 1024;
// The 25 device registry properties occupy slots 0 to 24.
inline constexpr int32_t kScanPropertyCount = 25;

// Slot indexes of TScanDeviceInfo::Text.
enum ScanSlot : int32_t {
  kSlotAddress = 0,
  kSlotBusNumber = 1,
  kSlotBusTypeGuid = 2,
  kSlotClass = 3,
  kSlotClassGuid = 4,
  kSlotCompatibleIds = 5,
  kSlotDevicePowerData = 6,
  kSlotDeviceDesc = 7,
  kSlotDevType = 8,
  kSlotDriver = 9,
  kSlotEnumeratorName = 10,
  kSlotExclusive = 11,
  kSlotFriendlyName = 12,
  kSlotHardwareId = 13,
  kSlotInstallState = 14,
  kSlotLocationInformation = 15,
  kSlotLocationPaths = 16,
  kSlotLowerFilters = 17,
  kSlotMfg = 18,
  kSlotPhysicalDeviceObjectName = 19,
  kSlotSecuritySds = 20,
  kSlotService = 21,
  kSlotUiNumberDescFormat = 22,
  kSlotUpperFilters = 23,
  kSlotCapabilities = 24,
  kSlotClassGuidName = 25,
  kSlotDriverInfSectionName = 26,
  kSlotDriverInfFileName = 27,
  kSlotDriverInfDrvDescription = 28,
  kSlotDriverInfDescription = 29,
  kSlotDriverInfMfgName = 30,
  kSlotDriverInfProviderName = 31,
  kSlotDriverInfDriverDate = 32,
  kSlotDriverInfDriverVersion = 33,
  kSlotDriverInfDriverBackInfPath = 34,
  kSlotBackupInfFileName = 35,
};

// Slot names in slot order ("SPDRP_ADDRESS" ... "BackupInfFileName"); also
// the element names of the device info document.
extern const char* const kScanSlotNames[kScanSlotCount];
// Device registry property code of slots 0 to 24.
extern const uint32_t kScanSlotProperty[kScanPropertyCount];

struct TScanDeviceInfo {
  char Text[kScanSlotCount][kScanSlotSize];
  int32_t UninstallNodeIndex;  // node of the uninstall tree; 0 after a scan
  int32_t BackupNodeIndex;     // node of the backup tree; 0 after a scan
  int32_t DeviceNumber;        // member index in the present-device list + 1
  uint32_t ClassImageIndex;    // class icon in the class image list; 0 when none
  int32_t Pending;             // -1 when filled by the scan; the grouping clears it
};

inline constexpr int32_t kScanCapacitySpare = 60;

// A device instance ID with its NUL (the system allows 200 characters).
inline constexpr int32_t kInstanceIdSize = 256;
using TDeviceInstanceId = char[kInstanceIdSize];

// One entry per class mini-icon index met during the run.
inline constexpr uint32_t kFreeMiniIconIndex = 99999999;
struct TClassIconCacheEntry {
  uint32_t MiniIconIndex = kFreeMiniIconIndex;  // kFreeMiniIconIndex in a free entry
  uint32_t ImageIndex = 0;                      // index in the class image list
};
inline constexpr int32_t kClassIconCacheSize = 1024;

// What the scans keep between runs: the device table, the progress and the
// class icon cache. A new state has no table, counters 0 and every cache
// entry free; it frees its table when it goes or is replaced.
struct TScanState {
  // Device table, sized for good by the first scan (devices counted + 60).
  TScanDeviceInfo* Devices = nullptr;
  int32_t Capacity = 0;
  // Beside the table, with its capacity: the instance ID of each record's
  // device, which tells the device again after the device list changed. Kept
  // out of the record, whose fields the details view and the help request
  // show whole. Null or empty: none known.
  TDeviceInstanceId* InstanceIds = nullptr;
  int32_t Count = 0;     // records 0 .. Count - 1 filled by the last scan
  int32_t Scanning = 0;  // -1 while a scan runs
  // Progress of the scan: Total is the first scan's device count.
  int32_t Done = 0;
  int32_t Total = 0;
  TClassIconCacheEntry ClassIconCache[kClassIconCacheSize];

  TScanState() = default;
  ~TScanState()
  {
    delete[] Devices;
    delete[] InstanceIds;
  }
  TScanState(const TScanState&) = delete;
  TScanState& operator=(const TScanState&) = delete;
  TScanState& operator=(TScanState&& other) noexcept;
};

// The program's scan state, which the main window hands to the scan, and its
// parts under their own names.
extern TScanState gScanState;
extern TScanDeviceInfo*& gScanDevices;
extern int32_t& gScanCapacity;
extern int32_t& gScanCount;
extern int32_t& gScanning;
extern int32_t& gScanDone;
extern int32_t& gScanTotal;
extern TClassIconCacheEntry (&gClassIconCache)[kClassIconCacheSize];

// What the scan shows while it runs; the main window implements it.
class ScanObserver {
 public:
  virtual ~ScanObserver() = default;
  // The device list opened and Scanning is set: show the scanning panel,
  // hide the result, empty the scan list and the bar (Done is 0).
  virtual void OnScanStart() {}
  // The table holds `capacity` records (about to be cleared): make the
  // help page's rows when there are none, hide and uncheck them.
  virtual void OnTableReady(int32_t capacity) { (void)capacity; }
  // Before every property read: let pending window messages run.
  virtual void ProcessMessages() {}
  // A class icon met for the first time: add it to the class image list and
  // return its image index. The scan destroys the icon afterwards.
  virtual uint32_t AddClassIcon(platform::IconHandle icon)
  {
    (void)icon;
    return 0;
  }
  // Record `index` is filled and Done counted: list the device at the
  // top of the scan list and redraw the bar.
  virtual void OnDeviceScanned(int32_t index, const TScanDeviceInfo& device)
  {
    (void)index;
    (void)device;
  }
  // After the device list is destroyed, still scanning:
  // empty the uninstall and backup views, build the result groups, show them.
  virtual void OnScanEnd() {}
};

// Runs one scan over `state` through platform::TheDevices(). Returns at once
// while a scan of that state runs or when the present-device list cannot be
// opened. The first scan sizes
// the table for good; a later scan that meets more present devices than the
// table holds stops once it has filled Capacity records (the rest are
// neither read nor listed). storeLocation is SetupGetInfDriverStoreLocationA
// as looked up at start-up: without it the driver-store path stays empty.
void ScanDriver(TScanState& state, ScanObserver& observer, void* storeLocation);

// The start-up look-up: loads "Setupapi.dll" into `module` (0 when it does
// not load) and returns its SetupGetInfDriverStoreLocationA, null when
// either is missing.
void* LookUpInfDriverStoreLocation(platform::Process& process, platform::ModuleHandle& module);

}  // namespace qv

// Sorting the scanned devices into the result groups that the installation,
// uninstall, help and backup pages show.
#pragma once
#include <string>
#include <vector>

#include "core/devicescan.h"
#include "core/types.h"

namespace qv {

inline constexpr const char* kInstalledDriversTitle = "Installed Drivers";

// One group: decimal record indexes in record order, and the title
// ("Installed Drivers", or empty for a class group).
struct TScanGroup {
  TStringList Indexes;
  std::string Title;
};

// The name a device's class group goes by, as stored (percent-encoded): the
// class description, or "No Class Guid Name" when the device has none.
std::string StoredClassGroupName(const TScanDeviceInfo& record);

// False for the monitor, processor, battery and firmware classes (the GUID
// text compared exactly).
bool AllowDeviceClass(const std::string& classGuid);
// False when the part before the first backslash is "root" or "storage",
// letters compared without regard to case.
bool AllowDeviceEnumerator(const std::string& deviceId);
// The record has a device ID with a backslash (hardware IDs, or compatible IDs
// when there are none), an allowed class and an allowed enumerator.
bool PassesDeviceTest(const TScanDeviceInfo& record);

// Groups the pending records of the scan's table and clears every Pending flag:
// first the devices without a driver ("Installed Drivers", only when there is
// one), then one group per class description, ordered by the record index of
// each group's first device.
std::vector<TScanGroup> BuildScanResultGroups(TScanState& scan);

}  // namespace qv

// The uninstall page without its window: the rows a device shows (its stored
// properties and its service's registry values), the removal of a device
// through the class installer after an identity check, the deletion of its
// service, and the lines of the removal report.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/devicescan.h"

namespace qv {

inline constexpr const char* kUninstallCaption = "Uninstall Driver";
inline constexpr const char* kUninstallSelectDeviceText =
    "Please select the device from the left device list for which you want to uninstall the driver.";
inline constexpr const char* kUninstallDriverQuestion = "Are you sure uninstall the driver for this device?";
inline constexpr const char* kUninstallServiceQuestion =
    "Are you sure delete the driver for this device and its corresponding service program?";
inline constexpr const char* kOperationFailedText = "Operation failed";
inline constexpr const char* kUninstallSuccessText = "Uninstallation successful";

// Images of the list rows; the image is also the row's class in the report.
inline constexpr int32_t kRowImageNone = 0;      // no picture
inline constexpr int32_t kRowImageText = 1;      // service value of a text type
inline constexpr int32_t kRowImageNumber = 2;    // any other service value
inline constexpr int32_t kRowImageProperty = 3;  // stored device property

// The memo's final top while sliding in, and the pauses of the report.
inline constexpr int32_t kReportMemoTop = 280;
inline constexpr uint32_t kReportSlideDelayMs = 100;
inline constexpr uint32_t kReportLineDelayMs = 150;

struct TUninstallRow {
  std::string Caption;
  std::string Value;
  int32_t ImageIndex;  // 0: the row gets no picture
};

// Appends a row when the value, with every "%00" read as a blank (at most
// 2,047 bytes of it), decoded and trimmed, is not empty.
void AddUninstallItem(std::vector<TUninstallRow>& rows, const std::string& caption, const std::string& value,
                      int32_t imageIndex);
// The registry values of the service named by a stored (percent-encoded)
// SPDRP_SERVICE text, one row each, in the key's order. None when the key
// cannot be opened.
void AddServiceValueRows(std::vector<TUninstallRow>& rows, const std::string& storedService);
// Every row a clicked device shows: its name, its stored properties, a "-"
// row, the service name and the service's values.
std::vector<TUninstallRow> UninstallDeviceRows(const TScanDeviceInfo& record);

// Removes the device of record `index` through the class installer when the
// device now at its member index is still the scanned one: the same instance
// ID as the scan kept (a record without one is never removed), and the same
// hardware IDs (the same compatible IDs for a record without hardware IDs).
// ok is true only when the removal succeeded.
void UninstallDriver(const TScanState& scan, int32_t index, bool& ok);
// The same on the program's scan (gScanState).
void UninstallDriver(int32_t index, bool& ok);
// Stops (without waiting) and deletes the service named by record `index`,
// unless another present device still names it (or may: a device that cannot
// be read counts as naming it) or it starts at boot or with the system. ok is
// true only when the service was deleted.
void DeleteDriverServer(const TScanState& scan, int32_t index, bool& ok);
// The same on the program's scan (gScanState).
void DeleteDriverServer(int32_t index, bool& ok);

// The tops of the report memo as it slides up from panelHeight to 280, one
// per step.
std::vector<int32_t> ReportSlideTops(int32_t panelHeight);

// What became of the device's service after a removal.
enum class TServiceRemoval {
  NotAsked,   // the driver-only button
  NoService,  // the device names no service
  Deleted,
  Failed,     // the device names a service that could not be deleted
};
// DeleteDriverServer for the driver-and-service button, telling a device
// without a service from a service that could not be deleted.
TServiceRemoval RemoveDriverService(const TScanState& scan, int32_t index);
// The same on the program's scan (gScanState).
TServiceRemoval RemoveDriverService(int32_t index);

struct TReportLine {
  std::string Text;
  bool Pause;  // process pending messages and wait kReportLineDelayMs after it
};
// The removal report over the list's rows, top to bottom: "Uninstall Driver",
// one line per device property; after a deleted service its banner and one
// line per service value, after a failed deletion the banner and the service
// named as not deleted.
std::vector<TReportLine> UninstallReportLines(const std::vector<TUninstallRow>& rows, TServiceRemoval service);

}  // namespace qv

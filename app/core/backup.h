// The backup page without its window: which devices can be backed up, the
// copy of a driver-store package into the program's "driverbackup" folder
// with its list file, the list of backups on disk, and the restore.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/devicescan.h"
#include "core/devicetree.h"
#include "core/types.h"
#include "platform/clock.h"

namespace qv {

inline constexpr const char* kBackupFolderName = "driverbackup";
inline constexpr const char* kBackupListFileName = "qvl_driverbackup.ini";
inline constexpr const char* kBackupSection = "BackUpDriver";

inline constexpr const char* kBackupSelectDeviceText =
    "Please select the device from the device list for which you want to backup the driver.";
inline constexpr const char* kBackupOkText = "OK";
inline constexpr const char* kBackupFailedText = "Backup failed";
inline constexpr const char* kRestoreSelectText = "Please select the driver which you want to restore.";
inline constexpr const char* kRestoreCaption = "Restore Driver";
inline constexpr const char* kRestoreSuccessText = "Success";
inline constexpr const char* kRestoreFailText = "Fail";

// A device whose driver came from an "oem" INF file and whose driver-store
// path is known.
bool QualifiesForBackup(const TScanDeviceInfo& record);

// Copies a folder tree: every file, and every subfolder whose name does not
// begin with "."; the target folder is made when missing (one level). Source
// ends with a path separator, target does not. Links and junctions (reparse
// points) in the source are left out; one in the target (the folder itself,
// or at a file's or subfolder's place) is never written through, and that
// entry's copy fails. A read-only file of an earlier copy is overwritten.
// True only when the folder could be searched and every file and subfolder
// was copied.
bool CopyDriverFolder(const std::string& source, const std::string& target);

// "Time" of a list file: year-month-day hour:minute:second, no leading zeros.
std::string FormatBackupTime(const platform::SystemTime& time);

enum class TBackupOutcome {
  NoDevice,    // no device given: ask the user to select one
  InfMissing,  // the device's INF file no longer exists; nothing written
  Failed,      // not every file copied, or the list file not written
  Done,        // every file copied and the list file written
};
struct TBackupResult {
  TBackupOutcome Outcome;
  std::string Folder;  // the backup folder (set unless NoDevice or InfMissing)
};
// Backs up the driver-store package of record `index` (-1: none selected)
// into gAppPath + "driverbackup\" + the MD5 of its INF path. The package is
// copied first; the list file is written only when every file was copied, so
// a failed backup never shows in the list (a list file that an earlier
// backup into the same folder wrote stays as it was).
TBackupResult BackupDriver(const TScanState& scan, int32_t index);
// The same on the program's scan (gScanState).
TBackupResult BackupDriver(int32_t index);
// The box a backup ends with: the select text, "OK" or "Backup failed".
std::string BackupMessage(TBackupOutcome outcome);

// One row of the restore list.
struct TBackupListRow {
  std::string Caption;     // device name, decoded and trimmed
  std::string HardwareId;  // the hardware IDs on separate lines
  std::string InfFile;     // the INF file's path inside the backup, from "\"
  std::string Path;        // the backup folder, no separator at the end
  // Path as the list shows it: the file system names folders in the ANSI code
  // page, the list view takes UTF-8. The restore uses Path.
  std::string DisplayPath;
};
// A list file larger than this is not one the backup wrote.
inline constexpr int64_t kMaxBackupListFileSize = 64 * 1024;
// Every backup folder with a list file, in the order the file system lists
// them; none when there is no "driverbackup" folder. A list file whose texts
// do not decode, whose InfFilePath names a file outside its backup folder,
// or that is larger than kMaxBackupListFileSize (it is not read) gives no
// row.
std::vector<TBackupListRow> ReadBackupList();

// The question before a restore.
std::string RestoreQuestion(const std::string& deviceName);
// The hardware ID a restore installs for: the first line of the column.
std::string RestoreHardwareId(const std::string& hardwareIdColumn);
// An InfFilePath that names a file inside the backup folder: a separator
// and a relative path without "..", drive, colon or device name.
bool IsInfInsideBackup(const std::string& infFile);
// Installs the backup's INF file for the first hardware ID (forced). False
// when the INF file lies outside the backup folder or is missing, the
// hardware ID is empty or the installation failed.
bool RestoreDriver(const std::string& hardwareIdColumn, const std::string& infFile, const std::string& path);

}  // namespace qv

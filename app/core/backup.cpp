#include "core/backup.h"

#include <cstring>
#include <vector>

#include "core/downloadjob.h"  // LocalPath, IsSafePackRelativePath
#include "core/inifile.h"
#include "core/md5.h"
#include "core/strtools.h"
#include "core/sysinfo.h"
#include "core/systools.h"
#include "platform/devices.h"
#include "platform/file.h"
#include "platform/folders.h"

namespace qv {

namespace {

constexpr int32_t kHardwareIdBufferSize = 10240;
const char kDriverStoreFolder[] = "\\System32\\DriverStore\\FileRepository\\";

bool IsSeparator(char c)
{
  return c == '\\' || c == '/';
}

// The file-name part: the text after the last "\", "/" or ":".
std::string FileNamePart(const std::string& path)
{
  const size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Same path text, ASCII letters in any case and "/" standing for "\".
bool SamePathText(const std::string& a, const std::string& b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (IsSeparator(a[i]) && IsSeparator(b[i]))
      continue;
    if (!SameTextBuf(&a[i], &b[i], 1))
      return false;
  }
  return true;
}

// The folders of a search (names not beginning with "."), in listing order;
// false when the search cannot start or ends with an error.
template <typename Visit>
bool ListFolder(const std::string& pattern, Visit visit)
{
  platform::Folders& folders = platform::TheFolders();
  platform::FindHandle search = platform::kInvalidFindHandle;
  platform::FindData data{};
  if (folders.FindFirst(LocalPath(pattern).c_str(), &search, &data) != platform::kErrorSuccess)
    return false;
  // Closed also when a visit throws.
  struct Closer {
    platform::Folders& folders;
    platform::FindHandle search;
    ~Closer() { folders.FindClose(search); }
  } closer{folders, search};
  bool ok = true;
  long rc = platform::kErrorSuccess;
  do {
    data.FileName[sizeof data.FileName - 1] = 0;
    if (!visit(data))
      ok = false;
    data = platform::FindData{};
  } while ((rc = folders.FindNext(search, &data)) == platform::kErrorSuccess);
  if (rc != platform::kErrorNoMoreFiles)
    ok = false;  // entries after the failure were never seen
  return ok;
}

bool IsFolder(const platform::FindData& data)
{
  return (data.Attributes & platform::kFileAttributeDirectory) != 0;
}

// A package copied before may hold read-only files (the store's files are),
// which a copy cannot overwrite.
void MakeWritable(const std::string& path)
{
  platform::Folders& folders = platform::TheFolders();
  const uint32_t attributes = folders.GetAttributes(path.c_str());
  if (attributes == platform::kInvalidFileAttributes || (attributes & platform::kFileAttributeReadOnly) == 0)
    return;
  const uint32_t writable = attributes & ~platform::kFileAttributeReadOnly;
  folders.SetAttributes(path.c_str(), writable != 0 ? writable : platform::kFileAttributeNormal);
}

bool HasLineBreak(const std::string& text)
{
  return text.find_first_of("\r\n") != std::string::npos;
}

// The ini class reads a file whole: a large one would hold the page, and
// memory, for as long as that takes. A size that cannot be told leaves the
// file to the ini class.
bool IsOversizedListFile(const std::string& path)
{
  const platform::File file = platform::File::OpenRead(path);
  return file.IsOpen() && file.Size() > kMaxBackupListFileSize;
}

// A text in the ANSI code page in UTF-8; unchanged when it does not convert.
std::string AnsiToUtf8(const std::string& ansi)
{
  // A byte of any ANSI code page takes at most three bytes in UTF-8.
  std::vector<char> utf8(ansi.size() * 3 + 1);
  const int32_t n = AnsiToUtf8Buf(ansi.data(), static_cast<int32_t>(ansi.size()), utf8.data(),
                                  static_cast<int32_t>(utf8.size()));
  return n > 0 ? std::string(utf8.data(), static_cast<size_t>(n)) : ansi;
}

}  // namespace

bool QualifiesForBackup(const TScanDeviceInfo& record)
{
  if (strnlen(record.Text[kSlotDriverInfDriverBackInfPath], kScanSlotSize) <= 6)
    return false;
  const std::string name = FileNamePart(UrlDecodeStr(StoredText(record, kSlotBackupInfFileName)));
  return name.size() > 3 && SameTextBuf(name.data(), "oem", 3);
}

bool CopyDriverFolder(const std::string& source, const std::string& target)
{
  // A link or junction standing where the copy would write, written
  // through, would put the package's files wherever it leads.
  if (platform::IsLinkAt(LocalPath(target)))
    return false;
  bool made = true;
  bool started = false;
  const bool ok = ListFolder(source + "*.*", [&](const platform::FindData& entry) {
    if (!started) {
      started = true;
      if (!platform::DirectoryExists(LocalPath(target)))
        made = platform::MakeDirectory(LocalPath(target));
    }
    const std::string name = entry.FileName;
    // A link or junction may lead out of the package, or round in a circle.
    if ((entry.Attributes & platform::kFileAttributeReparsePoint) != 0)
      return true;
    if (IsFolder(entry))
      return name[0] == '.' || CopyDriverFolder(source + name + "\\", target + "\\" + name);
    const std::string to = LocalPath(target + "\\" + name);
    platform::Folders& folders = platform::TheFolders();
    // Where nothing stands the copy only makes a new file, so that a link
    // the system does not show (a dangling one) is not followed either.
    const bool exists = folders.GetAttributes(to.c_str()) != platform::kInvalidFileAttributes;
    if (exists && platform::IsLinkAt(to))
      return false;
    if (exists)
      MakeWritable(to);
    return folders.Copy(LocalPath(source + name).c_str(), to.c_str(), !exists) == platform::kErrorSuccess;
  });
  return ok && made;
}

std::string FormatBackupTime(const platform::SystemTime& t)
{
  return std::to_string(t.Year) + "-" + std::to_string(t.Month) + "-" + std::to_string(t.Day) + " " +
         std::to_string(t.Hour) + ":" + std::to_string(t.Minute) + ":" + std::to_string(t.Second);
}

TBackupResult BackupDriver(int32_t index)
{
  return BackupDriver(gScanState, index);
}

TBackupResult BackupDriver(const TScanState& scan, int32_t index)
{
  if (!scan.Devices || index < 0 || index >= scan.Count)
    return {TBackupOutcome::NoDevice, {}};
  const TScanDeviceInfo& record = scan.Devices[index];
  const std::string name = StoredDisplayName(record);
  const std::string hardwareIds = StoredText(record, kSlotHardwareId);
  const std::string infPath = UrlDecodeStr(StoredText(record, kSlotDriverInfDriverBackInfPath));
  if (infPath.empty() || !platform::FileExists(LocalPath(infPath)))
    return {TBackupOutcome::InfMissing, {}};

  char digest[33] = {};
  MD5Buffer(infPath.data(), static_cast<uint32_t>(infPath.size()), digest);
  TBackupResult result{TBackupOutcome::Failed, gAppPath + kBackupFolderName + "\\" + digest};

  // The package folder is the driver-store folder the INF file lies in; an
  // INF path elsewhere would name some other folder (or the whole store).
  const std::string store = gWinDir + kDriverStoreFolder;
  const size_t end = infPath.size() > store.size() ? infPath.find_first_of("\\/", store.size()) : std::string::npos;
  if (end == std::string::npos || end == store.size() || end + 1 >= infPath.size() ||
      !SamePathText(infPath.substr(0, store.size()), store))
    return result;
  const std::string package = store + infPath.substr(store.size(), end + 1 - store.size());
  const std::string infFilePath = infPath.substr(package.size() - 1);
  if (HasLineBreak(infFilePath))
    return result;  // would break the list file

  CreateFolderPath(LocalPath(result.Folder + "\\"));
  if (!CopyDriverFolder(package, result.Folder))
    return result;

  platform::SystemTime now{};
  platform::TheClock().GetLocalTime(&now);
  TIniFile list(LocalPath(result.Folder + "\\" + kBackupListFileName));
  // One save for all four values: a failed save leaves the earlier list whole.
  list.SetString(kBackupSection, "Time", FormatBackupTime(now));
  list.SetString(kBackupSection, "HwardName", name);
  list.SetString(kBackupSection, "InfFilePath", infFilePath);
  list.SetString(kBackupSection, "HardwareID", hardwareIds);
  if (list.UpdateFile())
    result.Outcome = TBackupOutcome::Done;
  return result;
}

std::string BackupMessage(TBackupOutcome outcome)
{
  switch (outcome) {
    case TBackupOutcome::NoDevice:
      return kBackupSelectDeviceText;
    case TBackupOutcome::Done:
      return kBackupOkText;
    default:
      return kBackupFailedText;
  }
}

std::vector<TBackupListRow> ReadBackupList()
{
  const std::string base = gAppPath + kBackupFolderName + "\\";
  TStringList folders;
  ListFolder(base + "*.*", [&](const platform::FindData& entry) {
    if (IsFolder(entry) && entry.FileName[0] != '.')
      folders.push_back(entry.FileName);
    return true;
  });
  std::vector<TBackupListRow> rows;
  for (const std::string& folder : folders) {
    const std::string path = base + folder;
    const std::string listFile = LocalPath(path + "\\" + kBackupListFileName);
    if (!platform::FileExists(listFile) || IsOversizedListFile(listFile))
      continue;
    const TIniFile list(listFile);
    const std::string name = list.ReadString(kBackupSection, "HwardName", " ");
    const std::string infFile = list.ReadString(kBackupSection, "InfFilePath", "");
    const std::string ids = list.ReadString(kBackupSection, "HardwareID", "");
    // An empty InfFilePath names nothing (its restore fails); any other must
    // stay inside the folder, or a restore would install some other INF file.
    if (!infFile.empty() && !IsInfInsideBackup(infFile))
      continue;
    std::vector<char> buffer(kHardwareIdBufferSize, 0);
    ReplaceInBuf(ids.data(), static_cast<int32_t>(ids.size()), "%00", "\n", buffer.data(), kHardwareIdBufferSize,
                 kMatchExact);
    const std::string lines(buffer.data(), strnlen(buffer.data(), kHardwareIdBufferSize - 1));
    try {
      rows.push_back(
          {TrimControls(UrlDecodeStr(name)), TrimControls(UrlDecodeStr(lines)), infFile, path, AnsiToUtf8(path)});
    } catch (const EConvertError&) {
      // A list file edited by hand or damaged: the other backups still show.
    }
  }
  return rows;
}

std::string RestoreQuestion(const std::string& deviceName)
{
  return "Are you sure you want to restore driver?\r\n\r\n[ " + deviceName + " ]";
}

std::string RestoreHardwareId(const std::string& hardwareIdColumn)
{
  return hardwareIdColumn.substr(0, hardwareIdColumn.find('\n'));
}

bool IsInfInsideBackup(const std::string& infFile)
{
  return infFile.size() >= 2 && IsSeparator(infFile.front()) && !IsSeparator(infFile.back()) &&
         IsSafePackRelativePath(infFile);
}

bool RestoreDriver(const std::string& hardwareIdColumn, const std::string& infFile, const std::string& path)
{
  const std::string hardwareId = RestoreHardwareId(hardwareIdColumn);
  const std::string inf = path + infFile;
  // Some systems accept a missing INF file or an empty ID and report success.
  if (hardwareId.empty() || !IsInfInsideBackup(infFile) || !platform::FileExists(LocalPath(inf)))
    return false;
  bool reboot = false;
  return platform::TheDevices().UpdateDriverForPlugAndPlayDevices(
             hardwareId.c_str(), inf.c_str(), platform::kInstallFlagForce, &reboot) == platform::kErrorSuccess;
}

}  // namespace qv

// The backup page's file work on real Windows folders (wine's here): the
// folder copy, the ini file read back by the system's own profile calls, a
// whole backup, the restore list and a restore onto a root device.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/backup.h"
#include "core/devicescan.h"
#include "core/inifile.h"
#include "core/md5.h"
#include "core/strtools.h"
#include "core/sysinfo.h"
#include "unix_links.h"
#include "win_support.h"

namespace qv {
namespace {

using wintest::FileText;
using wintest::PutFile;

bool IsFile(const std::string& path)
{
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string Profile(const std::string& file, const char* section, const char* key)
{
  char value[1024] = {};
  GetPrivateProfileStringA(section, key, "<missing>", value, sizeof value, file.c_str());
  return value;
}

std::string Encoded(const std::string& raw)
{
  std::vector<char> out(raw.size() * 3 + 1, 0);
  const int32_t n = UrlEncodeBuf(raw.data(), static_cast<int32_t>(raw.size()), out.data(),
                                 static_cast<int32_t>(out.size()));
  return std::string(out.data(), n);
}

// A package with a subfolder and a folder the copy leaves out.
void MakePackage(const std::string& folder)
{
  PutFile(folder + "qvdev.inf", "[Version]\r\n");
  PutFile(folder + "qvdev.sys", std::string("MZ\0\1", 4));
  PutFile(folder + "sub\\deep\\data.bin", "deep");
  PutFile(folder + ".git\\HEAD", "left out");
}

TEST(CopyDriverFolderWin, CopiesARealTree)
{
  wintest::TempFolder dir("qvcopy");
  const std::string source = dir.Path() + "pkg\\";
  MakePackage(source);
  const std::string target = dir.Path() + "copy";
  EXPECT_TRUE(CopyDriverFolder(source, target));
  EXPECT_EQ(FileText(target + "\\qvdev.inf"), "[Version]\r\n");
  EXPECT_EQ(FileText(target + "\\qvdev.sys"), std::string("MZ\0\1", 4));
  EXPECT_EQ(FileText(target + "\\sub\\deep\\data.bin"), "deep");
  EXPECT_EQ(GetFileAttributesA((target + "\\.git").c_str()), INVALID_FILE_ATTRIBUTES);

  // A target file that another program holds open without sharing makes
  // the copy fail; the rest is still copied.
  PutFile(source + "qvdev.inf", "changed");
  PutFile(source + "sub\\deep\\data.bin", "changed too");
  HANDLE held = CreateFileA((target + "\\qvdev.sys").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(CopyDriverFolder(source, target));
  CloseHandle(held);
  EXPECT_EQ(FileText(target + "\\qvdev.inf"), "changed");
  EXPECT_EQ(FileText(target + "\\sub\\deep\\data.bin"), "changed too");
  EXPECT_TRUE(CopyDriverFolder(source, target)) << "once it is free again";

  EXPECT_FALSE(CopyDriverFolder(dir.Path() + "missing\\", dir.Path() + "copy2"));
  EXPECT_EQ(GetFileAttributesA((dir.Path() + "copy2").c_str()), INVALID_FILE_ATTRIBUTES);
}

// The store's files are read-only, and so are their copies: a second copy
// of the same package has to overwrite read-only files. (Wine run by root
// lets a copy overwrite them anyway; run by another user it refuses, as
// Windows does.)
TEST(CopyDriverFolderWin, OverwritesAnEarlierReadOnlyCopy)
{
  wintest::TempFolder dir("qvcopyro");
  const std::string source = dir.Path() + "pkg\\";
  MakePackage(source);
  ASSERT_TRUE(SetFileAttributesA((source + "qvdev.inf").c_str(), FILE_ATTRIBUTE_READONLY));
  const std::string target = dir.Path() + "copy";
  ASSERT_TRUE(CopyDriverFolder(source, target));
  const std::string copied = target + "\\qvdev.inf";
  ASSERT_NE(GetFileAttributesA(copied.c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << "the copy keeps the attribute";

  SetFileAttributesA((source + "qvdev.inf").c_str(), FILE_ATTRIBUTE_NORMAL);
  PutFile(source + "qvdev.inf", "second");
  SetFileAttributesA((source + "qvdev.inf").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(CopyDriverFolder(source, target));
  EXPECT_EQ(FileText(copied), "second");
}

// Links that another program put into the target: one to an outside file
// (which wine shows as that file), one to an outside folder, one leading to
// nothing (which wine does not show at all). None is written through.
TEST(CopyDriverFolderWin, NeverWritesThroughLinksInTheTarget)
{
  wintest::TempFolder dir("qvcopylink");
  wintest::TempFolder elsewhere("qvcopyelse");
  const std::string source = dir.Path() + "pkg\\";
  MakePackage(source);
  PutFile(elsewhere.Path() + "file.txt", "outside");
  CreateDirectoryA((elsewhere.Path() + "folder").c_str(), nullptr);
  const std::string target = dir.Path() + "copy";
  CreateDirectoryA(target.c_str(), nullptr);
  wintest::UnixLinks links({{target + "\\qvdev.inf", elsewhere.Path() + "file.txt"},
                            {target + "\\sub", elsewhere.Path() + "folder"},
                            {target + "\\qvdev.sys", elsewhere.Path() + "made.sys"}},
                           dir.Path() + "links.done");
  ASSERT_TRUE(links.Made());
  ASSERT_EQ(FileText(target + "\\qvdev.inf"), "outside");

  EXPECT_FALSE(CopyDriverFolder(source, target));
  EXPECT_EQ(FileText(elsewhere.Path() + "file.txt"), "outside");
  EXPECT_EQ(GetFileAttributesA((elsewhere.Path() + "folder\\deep").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesA((elsewhere.Path() + "made.sys").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(FileText(target + "\\qvdev.inf"), "outside") << "the link still leads there";

  // The target folder itself.
  wintest::UnixLinks folderLink({{dir.Path() + "copy2", elsewhere.Path() + "folder"}}, dir.Path() + "links2.done");
  ASSERT_TRUE(folderLink.Made());
  EXPECT_FALSE(CopyDriverFolder(source, dir.Path() + "copy2"));
  EXPECT_EQ(GetFileAttributesA((elsewhere.Path() + "folder\\qvdev.inf").c_str()), INVALID_FILE_ATTRIBUTES);

  // A plain earlier copy is still overwritten.
  EXPECT_TRUE(CopyDriverFolder(source, dir.Path() + "copy3"));
  PutFile(source + "qvdev.inf", "changed");
  EXPECT_TRUE(CopyDriverFolder(source, dir.Path() + "copy3"));
  EXPECT_EQ(FileText(dir.Path() + "copy3\\qvdev.inf"), "changed");
}

TEST(IniFileWin, TheSystemReadsWhatItWritesAndTheOtherWayRound)
{
  wintest::TempFolder dir("qvini");
  const std::string file = dir.Path() + "qvl_driverbackup.ini";
  {
    TIniFile ini(file);
    EXPECT_EQ(ini.ReadString("BackUpDriver", "Time", "none"), "none") << "a missing file reads as empty";
    EXPECT_TRUE(ini.WriteString("BackUpDriver", "Time", "2026-3-7 9:5:2"));
    EXPECT_TRUE(ini.WriteString("BackUpDriver", "HwardName", "Dev%20One%00"));
    EXPECT_TRUE(ini.WriteString("Other", "k", "v"));
    EXPECT_TRUE(ini.WriteString("backupdriver", "TIME", "2026-3-8 1:2:3"));
  }
  EXPECT_EQ(Profile(file, "BackUpDriver", "Time"), "2026-3-8 1:2:3");
  EXPECT_EQ(Profile(file, "BACKUPDRIVER", "hwardname"), "Dev%20One%00");
  EXPECT_EQ(Profile(file, "Other", "k"), "v");

  ASSERT_TRUE(WritePrivateProfileStringA("BackUpDriver", "InfFilePath", "\\x.inf", file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("Third", "Key", "  padded  ", file.c_str()));
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str());  // flush the system's cache
  const TIniFile ini(file);
  EXPECT_EQ(ini.ReadString("backupdriver", "infFilePath", ""), "\\x.inf");
  EXPECT_EQ(ini.ReadString("third", "key", ""), "padded");
  EXPECT_EQ(ini.ReadString("BackUpDriver", "Time", ""), "2026-3-8 1:2:3");
  EXPECT_EQ(ini.ReadString("Missing", "Time", "d"), "d");
}

class BackupWinTest : public ::testing::Test {
 protected:
  static constexpr const char* kHardwareId = "PCI\\VEN_51AB&DEV_0F3B";
  void SetUp() override
  {
    savedAppPath_ = gAppPath;
    savedWinDir_ = gWinDir;
    gAppPath = dir_.Path() + "app\\";
    gWinDir = dir_.Path() + "Windows";
    CreateDirectoryA(gAppPath.c_str(), nullptr);
    scan.Capacity = 2;
    scan.Count = 2;
    scan.Devices = new TScanDeviceInfo[scan.Capacity]();
    wintest::FindRootDevice(kHardwareId, true);
  }
  void TearDown() override
  {
    wintest::FindRootDevice(kHardwareId, true);
    gAppPath = savedAppPath_;
    gWinDir = savedWinDir_;
  }

  // Restores `row` onto a new root device with kHardwareId: the device's
  // description as a scan then reads it (stored), empty when it is not found.
  static std::string RestoreOntoRootDevice(const TBackupListRow& row)
  {
    if (!wintest::CreateRootDevice({{SPDRP_HARDWAREID, wintest::Multi({kHardwareId})}})) {
      ADD_FAILURE() << "no root device made";
      return {};
    }
    EXPECT_TRUE(RestoreDriver(row.HardwareId, row.InfFile, row.Path));
    TScanState rescan;
    ScanObserver none;
    platform::ModuleHandle setupApi = 0;
    ScanDriver(rescan, none, LookUpInfDriverStoreLocation(platform::TheProcess(), setupApi));
    const int member = wintest::FindRootDevice(kHardwareId);
    return member >= 0 ? std::string(rescan.Devices[member].Text[kSlotDeviceDesc]) : std::string();
  }

  // A fresh scan for each test.
  TScanState scan;
  wintest::TempFolder dir_{"qvbackup"};
  std::string savedAppPath_, savedWinDir_;
};

TEST_F(BackupWinTest, BackupListAndRestore)
{
  const std::string package = gWinDir + "\\System32\\DriverStore\\FileRepository\\qvdev.inf_amd64_0f3b\\";
  MakePackage(package);
  PutFile(package + "qvdev.inf", wintest::TestInf(kHardwareId, "Restored Test Device"));
  // The store path as the system may spell it: other letter case than gWinDir.
  std::string infPath = package + "qvdev.inf";
  const size_t at = infPath.find("System32\\DriverStore");
  infPath.replace(at, 20, "SYSTEM32\\DRIVERSTORE");

  TScanDeviceInfo& r = scan.Devices[0];
  std::strcpy(r.Text[kSlotDeviceDesc], Encoded(std::string("Test Device") + '\0').c_str());
  std::strcpy(r.Text[kSlotHardwareId], Encoded(wintest::Multi({kHardwareId, "PCI\\VEN_51AB"})).c_str());
  std::strcpy(r.Text[kSlotDriverInfDriverBackInfPath], Encoded(infPath + '\0').c_str());

  SYSTEMTIME before, after;
  GetLocalTime(&before);
  const TBackupResult result = BackupDriver(scan, 0);
  GetLocalTime(&after);
  ASSERT_EQ(result.Outcome, TBackupOutcome::Done);
  char digest[33] = {};
  MD5Buffer(infPath.data(), static_cast<uint32_t>(infPath.size()), digest);
  EXPECT_EQ(result.Folder, gAppPath + "driverbackup\\" + digest);
  EXPECT_TRUE(IsFile(result.Folder + "\\qvdev.sys"));
  EXPECT_TRUE(IsFile(result.Folder + "\\sub\\deep\\data.bin"));
  EXPECT_FALSE(IsFile(result.Folder + "\\.git\\HEAD"));
  const std::string list = result.Folder + "\\qvl_driverbackup.ini";
  EXPECT_EQ(Profile(list, "BackUpDriver", "HwardName"), "Test%20Device%00");
  EXPECT_EQ(Profile(list, "BackUpDriver", "InfFilePath"), "\\qvdev.inf");
  EXPECT_EQ(Profile(list, "BackUpDriver", "HardwareID"), r.Text[kSlotHardwareId]);
  // The year as read around the backup: a new year may begin in between.
  const std::string year = Profile(list, "BackUpDriver", "Time").substr(0, 5);
  EXPECT_TRUE(year == std::to_string(before.wYear) + "-" || year == std::to_string(after.wYear) + "-") << year;

  const std::vector<TBackupListRow> rows = ReadBackupList();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Caption, "Test Device");
  EXPECT_EQ(rows[0].HardwareId, std::string(kHardwareId) + "\nPCI\\VEN_51AB");
  EXPECT_EQ(rows[0].Path, result.Folder);

  // The restore installs the backed-up INF onto a device with that ID.
  EXPECT_EQ(RestoreOntoRootDevice(rows[0]), "Restored%20Test%20Device%00");
  EXPECT_FALSE(RestoreDriver(rows[0].HardwareId, "\\gone.inf", rows[0].Path)) << "INF file missing";
}

std::string ToCodePage(UINT codePage, const std::wstring& wide, BOOL* lost = nullptr)
{
  char out[1024] = {};
  const int n = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), out, sizeof out, nullptr,
                                    codePage == CP_UTF8 ? nullptr : lost);
  return std::string(out, n > 0 ? n : 0);
}

void PutFileW(const std::wstring& path, const std::string& text)
{
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  CloseHandle(h);
}

// A folder whose name is not ASCII, made by its wide name: FindFirstFileA
// gives it in the ANSI code page, the list shows it in UTF-8, and the restore
// installs from the name the system gave, the one that opens the folder.
TEST_F(BackupWinTest, NonAsciiFolderShowsInUtf8AndRestoresFromItsName)
{
  const std::wstring base = std::filesystem::path(gAppPath + "driverbackup\\").wstring();
  const std::wstring folder = base + L"Tr\u00E9iber-\u00FC";
  BOOL lost = FALSE;
  const std::string ansi = ToCodePage(CP_ACP, folder, &lost);
  if (lost || ansi == ToCodePage(CP_UTF8, folder))
    GTEST_SKIP() << "the ANSI code page " << GetACP() << " does not tell the name from its UTF-8 text";
  ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  PutFileW(folder + L"\\qvdev.inf", wintest::TestInf(kHardwareId, "Restored Test Device"));
  PutFileW(folder + L"\\qvl_driverbackup.ini",
           "[BackUpDriver]\r\nHwardName=Test%20Device%00\r\nInfFilePath=\\qvdev.inf\r\nHardwareID=" +
               Encoded(wintest::Multi({kHardwareId})) + "\r\n");

  const std::vector<TBackupListRow> rows = ReadBackupList();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Path, ansi);
  EXPECT_EQ(rows[0].DisplayPath, ToCodePage(CP_UTF8, folder));

  EXPECT_EQ(RestoreOntoRootDevice(rows[0]), "Restored%20Test%20Device%00");
}

}  // namespace
}  // namespace qv

// The backup page's logic on real folders: which devices can be backed up,
// the folder copy, the backup with its list file (and the failed backup that
// leaves none), the restore list and the restore.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/backup.h"
#include "core/md5.h"
#include "core/sysinfo.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/platform.h"
#include "support/clock_fake.h"
#include "support/devices_fake.h"
#include "support/folders_fake.h"
#include "support/stored_text.h"
#include "support/temp_dir.h"

namespace qv {

void PrintTo(TBackupOutcome o, std::ostream* os)
{
  static const char* const kNames[] = {"NoDevice", "InfMissing", "Failed", "Done"};
  *os << kNames[static_cast<int>(o)];
}

namespace {

namespace fs = std::filesystem;
using test::Encode;

void WriteFile(const std::string& path, const std::string& text)
{
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Relative path -> content of every file under a folder.
std::map<std::string, std::string> Tree(const std::string& root)
{
  std::map<std::string, std::string> out;
  if (!fs::exists(root))
    return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = e.is_directory() ? "<dir>" : ReadFile(e.path().string());
  return out;
}

void Store(TScanDeviceInfo& r, int32_t slot, const std::string& stored)
{
  std::memset(r.Text[slot], 0, kScanSlotSize);
  std::memcpy(r.Text[slot], stored.data(), stored.size());
}

TEST(BackupQualify, OemTest)
{
  struct Case {
    std::string infFile;
    std::string storedStorePath;
    bool listed;
  } cases[] = {
      {"C:\\Windows\\INF\\oem12.inf", "C%3A%5Cx", true},
      {"C:\\Windows\\INF\\OEM3.INF", "C%3A%5Cx", true},
      {"C:\\Windows\\INF\\machine.inf", "C%3A%5Cx", false},
      {"C:\\Windows\\INF\\oem", "C%3A%5Cx", false},
      {"C:\\Windows\\INF\\oem1", "C%3A%5Cx", true},
      {"C:\\Windows\\INF\\xoem1.inf", "C%3A%5Cx", false},
      {"C:/inf/oem7.inf", "C%3A%5Cx", true},
      {"C:oem8.inf", "C%3A%5Cx", true},
      {"C:\\Windows\\INF\\oem12.inf", "abcdef", false},  // six characters stored
      {"C:\\Windows\\INF\\oem12.inf", "abcdefg", true},
      {"C:\\Windows\\INF\\oem12.inf", "", false},
      {"", "C%3A%5Cx", false},
  };
  for (const Case& c : cases) {
    TScanDeviceInfo r{};
    Store(r, kSlotBackupInfFileName, Encode(c.infFile + std::string(1, '\0')));
    Store(r, kSlotDriverInfDriverBackInfPath, c.storedStorePath);
    EXPECT_EQ(QualifiesForBackup(r), c.listed) << c.infFile << " / " << c.storedStorePath;
  }
}

TEST(BackupTime, Format)
{
  EXPECT_EQ(FormatBackupTime({2026, 3, 6, 7, 9, 5, 2, 999}), "2026-3-7 9:5:2");
  EXPECT_EQ(FormatBackupTime({2026, 12, 4, 31, 23, 59, 59, 0}), "2026-12-31 23:59:59");
  EXPECT_EQ(FormatBackupTime({2027, 1, 5, 1, 0, 0, 0, 0}), "2027-1-1 0:0:0");
}

TEST(BackupTexts, RestoreQuestionAndHardwareId)
{
  EXPECT_EQ(RestoreQuestion("My Device"), "Are you sure you want to restore driver?\r\n\r\n[ My Device ]");
  EXPECT_EQ(RestoreHardwareId("PCI\\A\nPCI\\B"), "PCI\\A");
  EXPECT_EQ(RestoreHardwareId("PCI\\A"), "PCI\\A");
  EXPECT_EQ(RestoreHardwareId(""), "");
  EXPECT_EQ(BackupMessage(TBackupOutcome::Done), "OK");
  EXPECT_EQ(BackupMessage(TBackupOutcome::Failed), "Backup failed");
  EXPECT_EQ(BackupMessage(TBackupOutcome::InfMissing), "Backup failed");
  EXPECT_EQ(BackupMessage(TBackupOutcome::NoDevice), kBackupSelectDeviceText);
}

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    savedAppPath_ = gAppPath;
    savedWinDir_ = gWinDir;
    gAppPath = dir_.File("app/");
    gWinDir = dir_.File("win");
    fs::create_directories(gAppPath);
    scan.Capacity = 4;
    scan.Count = 3;
    scan.Devices = new TScanDeviceInfo[scan.Capacity]();
    clock_.Set(2026, 3, 7, 9, 5, 2);
  }
  void TearDown() override
  {
    gAppPath = savedAppPath_;
    gWinDir = savedWinDir_;
  }

  // A fresh scan for each test.
  TScanState scan;

  std::string StoreRoot() const { return gWinDir + "\\System32\\DriverStore\\FileRepository\\"; }

  // A driver-store package with a subfolder and a folder the copy leaves out.
  std::string MakePackage(const std::string& folder)
  {
    const std::string root = PackageSource(folder);
    WriteFile(root + "qvdev.inf", "[Version]\r\n");
    WriteFile(root + "qvdev.sys", std::string("MZ\0\1", 4));
    WriteFile(root + "sub/deep/data.bin", "deep");
    WriteFile(root + ".svn/entries", "left out");
    return StoreRoot() + folder + "\\qvdev.inf";
  }
  // The package folder as the copy is given it.
  std::string PackageSource(const std::string& folder) const
  {
    return dir_.File("win/System32/DriverStore/FileRepository/") + folder + "/";
  }
  // What a copy of MakePackage's package holds.
  static std::map<std::string, std::string> PackageCopy()
  {
    return {
        {"qvdev.inf", "[Version]\r\n"}, {"qvdev.sys", std::string("MZ\0\1", 4)}, {"sub", "<dir>"},
        {"sub/deep", "<dir>"},          {"sub/deep/data.bin", "deep"},
    };
  }

  // Record `index` of a device whose driver INF lies at infPath (as stored
  // by the scan: percent-encoded with its NUL).
  TScanDeviceInfo& Device(int32_t index, const std::string& infPath, const std::string& name)
  {
    TScanDeviceInfo& r = scan.Devices[index];
    Store(r, kSlotDeviceDesc, Encode(name + std::string(1, '\0')));
    Store(r, kSlotHardwareId, test::MultiString({"PCI\\VEN_51AB&DEV_000" + std::to_string(index), "PCI\\CC_FF"}));
    Store(r, kSlotDriverInfDriverBackInfPath, Encode(infPath + std::string(1, '\0')));
    Store(r, kSlotBackupInfFileName, Encode("C:\\Windows\\INF\\oem4.inf"));
    return r;
  }

  static std::string Md5(const std::string& text)
  {
    char digest[33] = {};
    MD5Buffer(text.data(), static_cast<uint32_t>(text.size()), digest);
    return digest;
  }

  std::string BackupFolder(const std::string& infPath) const { return gAppPath + "driverbackup/" + Md5(infPath); }

  test::TempDir dir_;
  test::FixedClock clock_;
  std::string savedAppPath_, savedWinDir_;
};

TEST_F(BackupTest, CopyDriverFolderCopiesTheTree)
{
  const std::string inf = MakePackage("pkg");
  (void)inf;
  const std::string source = PackageSource("pkg");
  const std::string target = dir_.File("copy");
  EXPECT_TRUE(CopyDriverFolder(source, target));
  EXPECT_EQ(Tree(target), PackageCopy());

  // Copying again overwrites; a missing source makes no target.
  WriteFile(source + "qvdev.inf", "changed");
  EXPECT_TRUE(CopyDriverFolder(source, target));
  EXPECT_EQ(ReadFile(target + "/qvdev.inf"), "changed");
  EXPECT_FALSE(CopyDriverFolder(dir_.File("nothing/"), dir_.File("copy2")));
  EXPECT_FALSE(fs::exists(dir_.File("copy2")));

  // An empty folder is copied as an empty folder.
  fs::create_directories(dir_.File("empty"));
  EXPECT_TRUE(CopyDriverFolder(dir_.File("empty/"), dir_.File("copy3")));
  EXPECT_TRUE(fs::is_directory(dir_.File("copy3")));
}

TEST_F(BackupTest, CopyDriverFolderReportsEveryFailure)
{
  MakePackage("pkg");
  const std::string source = PackageSource("pkg");
  struct Case {
    const char* name;
    std::set<std::string> failCopy, failSearch;
    long nextError;
  } cases[] = {
      {"one file", {"qvdev.sys"}, {}, 0},
      {"a file in a subfolder", {"data.bin"}, {}, 0},
      {"a subfolder cannot be searched", {}, {"deep/*.*"}, 0},
      {"the listing breaks off", {}, {}, 5},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FailingFolders folders;
    folders.FailCopy = c.failCopy;
    folders.FailSearch = c.failSearch;
    folders.NextError = c.nextError;
    folders.NextErrorAfter = 2;
    const std::string target = dir_.File("copy" + std::to_string(n++));
    EXPECT_FALSE(CopyDriverFolder(source, target));
    EXPECT_EQ(folders.OpenSearches, 0) << "every search closed";
    if (!c.failCopy.empty()) {
      EXPECT_EQ(folders.Copied.size(), 2u) << "the other files are still copied";
    }
  }
}

TEST_F(BackupTest, BackupCopiesThenWritesTheListFile)
{
  const std::string inf = MakePackage("qvdev.inf_amd64_1f2e");
  Device(1, inf, "Quorvalinde Test Device");
  const TBackupResult r = BackupDriver(scan, 1);
  ASSERT_EQ(r.Outcome, TBackupOutcome::Done);
  EXPECT_EQ(r.Folder, gAppPath + "driverbackup\\" + Md5(inf));
  const std::string folder = BackupFolder(inf);
  const std::map<std::string, std::string> tree = Tree(folder);
  EXPECT_EQ(tree.size(), 6u);
  EXPECT_EQ(tree.at("sub/deep/data.bin"), "deep");
  EXPECT_EQ(tree.count(".svn"), 0u);
  EXPECT_EQ(ReadFile(folder + "/qvl_driverbackup.ini"),
            "[BackUpDriver]\r\n"
            "Time=2026-3-7 9:5:2\r\n"
            "HwardName=Quorvalinde%20Test%20Device%00\r\n"
            "InfFilePath=\\qvdev.inf\r\n"
            "HardwareID=PCI%5CVEN%5F51AB%26DEV%5F0001%00PCI%5CCC%5FFF%00%00\r\n");

  // Again later, and from a second device on the same package: one folder,
  // the later time, the last device's name and IDs, one row.
  clock_.Set(2026, 3, 8, 10, 0, 30);
  Device(2, inf, "Second Device");
  ASSERT_EQ(BackupDriver(scan, 2).Outcome, TBackupOutcome::Done);
  EXPECT_EQ(fs::directory_iterator(gAppPath + "driverbackup") == fs::directory_iterator(), false);
  EXPECT_EQ(std::distance(fs::directory_iterator(gAppPath + "driverbackup"), fs::directory_iterator()), 1);
  const std::vector<TBackupListRow> rows = ReadBackupList();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Caption, "Second Device");
  EXPECT_EQ(rows[0].HardwareId, "PCI\\VEN_51AB&DEV_0002\nPCI\\CC_FF");
  EXPECT_EQ(rows[0].InfFile, "\\qvdev.inf");
  EXPECT_EQ(rows[0].Path, gAppPath + "driverbackup\\" + Md5(inf));
  EXPECT_NE(ReadFile(folder + "/qvl_driverbackup.ini").find("Time=2026-3-8 10:0:30\r\n"), std::string::npos);
}

TEST_F(BackupTest, FailedBackupWritesNoListFile)
{
  const std::string inf = MakePackage("pkg_a");
  Device(0, inf, "Dev");
  const std::string list = BackupFolder(inf) + "/qvl_driverbackup.ini";
  {
    test::FailingFolders folders;
    folders.FailCopy = {"qvdev.sys"};
    EXPECT_EQ(BackupDriver(scan, 0).Outcome, TBackupOutcome::Failed);
  }
  EXPECT_FALSE(fs::exists(list));
  {
    test::FailingFolders folders;
    folders.FailSearch = {"pkg_a/*.*"};
    EXPECT_EQ(BackupDriver(scan, 0).Outcome, TBackupOutcome::Failed);
  }
  EXPECT_FALSE(fs::exists(list));
  EXPECT_TRUE(ReadBackupList().empty()) << "a failed backup is not offered for restore";

  // A backup that worked before keeps its list file when a later one fails.
  ASSERT_EQ(BackupDriver(scan, 0).Outcome, TBackupOutcome::Done);
  const std::string before = ReadFile(list);
  clock_.Set(2026, 4, 1, 1, 1, 1);
  {
    test::FailingFolders folders;
    folders.FailCopy = {"data.bin"};
    EXPECT_EQ(BackupDriver(scan, 0).Outcome, TBackupOutcome::Failed);
  }
  EXPECT_EQ(ReadFile(list), before);
  EXPECT_EQ(ReadBackupList().size(), 1u);

  // A list file whose save fails part-way (a full disk) stays as it was, not
  // half the new backup's values: here another device of the same package.
  Device(1, inf, "Other device");
  for (const int64_t budget : {int64_t{0}, int64_t{5}, static_cast<int64_t>(before.size()) + 4}) {
    platform::WriteFaultScope fault(budget);
    EXPECT_EQ(BackupDriver(scan, 1).Outcome, TBackupOutcome::Failed) << budget;
    EXPECT_EQ(ReadFile(list), before) << budget;
  }
}

TEST_F(BackupTest, BackupRefusesWhatItCannotCopy)
{
  MakePackage("pkg");
  WriteFile(dir_.File("elsewhere/oem12.inf"), "x");
  WriteFile(dir_.File("win/System32/DriverStore/FileRepository/oem13.inf"), "x");
  // As long as a store path, so that its folder part sits where a package's would.
  const std::string lookalike = dir_.File("win/System32/DriverStore/FileRepositorX/pkg/oem14.inf");
  WriteFile(lookalike, "x");
  struct Case {
    const char* name;
    std::string infPath;
    TBackupOutcome outcome;
  } cases[] = {
      {"INF file gone", StoreRoot() + "pkg\\gone.inf", TBackupOutcome::InfMissing},
      {"no store path", "", TBackupOutcome::InfMissing},
      {"INF outside the driver store", dir_.File("elsewhere/oem12.inf"), TBackupOutcome::Failed},
      {"INF in the store's own folder", StoreRoot() + "oem13.inf", TBackupOutcome::Failed},
      {"INF in another folder as long as the store", lookalike, TBackupOutcome::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device(0, c.infPath, "Dev");
    test::FailingFolders folders;
    EXPECT_EQ(BackupDriver(scan, 0).Outcome, c.outcome);
    EXPECT_TRUE(folders.Copied.empty()) << "nothing copied";
  }
  EXPECT_TRUE(Tree(gAppPath + "driverbackup").empty()) << "no list file anywhere";
  for (int32_t index : {-1, 3, 4, 100})
    EXPECT_EQ(BackupDriver(scan, index).Outcome, TBackupOutcome::NoDevice) << index;
}

TEST_F(BackupTest, RestoreListRows)
{
  EXPECT_TRUE(ReadBackupList().empty()) << "no driverbackup folder";
  const std::string base = gAppPath + "driverbackup/";
  WriteFile(base + "aaa/qvl_driverbackup.ini",
            "[BackUpDriver]\r\nTime=2026-1-1 0:0:0\r\nHwardName=%20My%20Device%00\r\nInfFilePath=\\a.inf\r\n"
            "HardwareID=PCI%5CA%00PCI%5CB%00%00\r\n");
  WriteFile(base + "bbb/qvl_driverbackup.ini", "[backupdriver]\r\nhardwareid=X%00\r\n");
  WriteFile(base + "ccc/other.txt", "no list file");
  // Saved by an editor as UTF-8 with a byte-order mark.
  WriteFile(base + "ddd/qvl_driverbackup.ini",
            "\xEF\xBB\xBF[BackUpDriver]\r\nHwardName=Edited%00\r\nInfFilePath=\\d.inf\r\n");
  WriteFile(base + ".hidden/qvl_driverbackup.ini", "[BackUpDriver]\r\nHwardName=H\r\n");
  WriteFile(base + "file.ini", "not a folder");
  std::vector<TBackupListRow> rows = ReadBackupList();
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.Path < b.Path; });
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Caption, "My Device");
  EXPECT_EQ(rows[0].HardwareId, "PCI\\A\nPCI\\B");
  EXPECT_EQ(rows[0].InfFile, "\\a.inf");
  EXPECT_EQ(rows[0].Path, gAppPath + "driverbackup\\aaa");
  EXPECT_EQ(rows[1].Caption, "") << "no HwardName";
  EXPECT_EQ(rows[1].HardwareId, "X");
  EXPECT_EQ(rows[1].InfFile, "");
  EXPECT_EQ(rows[2].Caption, "Edited");
  EXPECT_EQ(rows[2].InfFile, "\\d.inf");
}

TEST_F(BackupTest, RestoreInstallsForTheFirstHardwareId)
{
  test::FakeDevices devices;
  test::ScopedFakeDevices use(devices);
  const std::string path = gAppPath + "driverbackup\\abc";
  WriteFile(dir_.File("app/driverbackup/abc/qvdev.inf"), "[Version]\r\n");

  EXPECT_TRUE(RestoreDriver("PCI\\VEN_51AB&DEV_0001\nPCI\\CC_FF", "\\qvdev.inf", path));
  ASSERT_EQ(devices.Updates.size(), 1u);
  EXPECT_EQ(devices.Updates[0].HardwareId, "PCI\\VEN_51AB&DEV_0001");
  EXPECT_EQ(devices.Updates[0].InfPath, path + "\\qvdev.inf");
  EXPECT_EQ(devices.Updates[0].Flags, platform::kInstallFlagForce);

  devices.UpdateResult = platform::kErrorNoSuchDevInst;
  EXPECT_FALSE(RestoreDriver("PCI\\X", "\\qvdev.inf", path)) << "the installation failed";
  devices.UpdateResult = 0;
  EXPECT_FALSE(RestoreDriver("PCI\\X", "\\missing.inf", path)) << "INF file missing";
  EXPECT_FALSE(RestoreDriver("", "\\qvdev.inf", path)) << "no hardware ID";
  EXPECT_FALSE(RestoreDriver("\nPCI\\X", "\\qvdev.inf", path)) << "an empty first ID";
  EXPECT_EQ(devices.Updates.size(), 2u) << "the last three never reach the installer";
}

// A package copied before holds the store's read-only files; copying it
// again has to overwrite them.
TEST_F(BackupTest, CopyOverAnEarlierCopyOfReadOnlyFiles)
{
  MakePackage("pkg");
  const std::string source = PackageSource("pkg");
  const std::string target = dir_.File("copy");
  for (const char* file : {"qvdev.inf", "sub/deep/data.bin"})
    fs::permissions(source + file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  ASSERT_TRUE(CopyDriverFolder(source, target));
  platform::Folders& folders = platform::TheFolders();
  EXPECT_NE(folders.GetAttributes((target + "/qvdev.inf").c_str()) & platform::kFileAttributeReadOnly, 0u)
      << "the copy keeps the attribute";
  EXPECT_EQ(folders.GetAttributes((target + "/qvdev.sys").c_str()) & platform::kFileAttributeReadOnly, 0u);

  fs::permissions(source + "qvdev.inf", fs::perms::owner_write, fs::perm_options::add);
  WriteFile(source + "qvdev.inf", "second");
  fs::permissions(source + "qvdev.inf", fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_TRUE(CopyDriverFolder(source, target));
  EXPECT_EQ(ReadFile(target + "/qvdev.inf"), "second");
  EXPECT_EQ(ReadFile(target + "/sub/deep/data.bin"), "deep");

  // The whole backup, twice: "OK" both times.
  const std::string inf = StoreRoot() + "pkg\\qvdev.inf";
  Device(0, inf, "Dev");
  EXPECT_EQ(BackupDriver(scan, 0).Outcome, TBackupOutcome::Done);
  clock_.Set(2026, 3, 9, 1, 2, 3);
  EXPECT_EQ(BackupDriver(scan, 0).Outcome, TBackupOutcome::Done);
  EXPECT_NE(ReadFile(BackupFolder(inf) + "/qvl_driverbackup.ini").find("Time=2026-3-9 1:2:3\r\n"), std::string::npos);
}

// Links and junctions in a package are not followed: one may lead anywhere
// on the disk, or back into the package itself.
TEST_F(BackupTest, CopyLeavesOutLinks)
{
  MakePackage("pkg");
  const std::string source = PackageSource("pkg");
  WriteFile(dir_.File("private/secret.txt"), "not for the backup");
  fs::create_directory_symlink(dir_.File("private"), source + "linked");
  fs::create_directory_symlink(source + "sub", source + "sub/deep/loop");
  fs::create_symlink(dir_.File("private/secret.txt"), source + "secret.txt");
  EXPECT_NE(platform::TheFolders().GetAttributes((source + "linked").c_str()) & platform::kFileAttributeReparsePoint,
            0u);

  const std::string target = dir_.File("copy");
  EXPECT_TRUE(CopyDriverFolder(source, target));
  EXPECT_EQ(Tree(target), PackageCopy());
}

// A link standing in the target (planted by another program, or left by an
// earlier copy) is never written through: neither a file's nor a folder's,
// nor the target folder itself. Only that entry fails; the backup of such a
// package reports failure and writes no list file.
TEST_F(BackupTest, CopyNeverWritesThroughLinksInTheTarget)
{
  const std::string inf = MakePackage("pkg");
  const std::string source = PackageSource("pkg");
  WriteFile(dir_.File("outside/file.txt"), "outside");
  fs::create_directories(dir_.File("outside/folder"));
  const std::map<std::string, std::string> outside = Tree(dir_.File("outside"));

  const std::string target = dir_.File("copy");
  ASSERT_TRUE(CopyDriverFolder(source, target));
  WriteFile(source + "qvdev.sys", "new sys");
  fs::remove(target + "/qvdev.inf");
  fs::create_symlink(dir_.File("outside/file.txt"), target + "/qvdev.inf");
  fs::remove_all(target + "/sub");
  fs::create_directory_symlink(dir_.File("outside/folder"), target + "/sub");
  EXPECT_FALSE(CopyDriverFolder(source, target));
  EXPECT_EQ(Tree(dir_.File("outside")), outside);
  EXPECT_EQ(ReadFile(target + "/qvdev.sys"), "new sys") << "the other files are still copied";
  EXPECT_TRUE(fs::is_symlink(target + "/qvdev.inf"));
  EXPECT_TRUE(fs::is_symlink(target + "/sub"));

  // A dangling link: following it would make a file outside.
  const std::string dangling = dir_.File("copy2");
  fs::create_directories(dangling);
  fs::create_symlink(dir_.File("outside/made.inf"), dangling + "/qvdev.inf");
  EXPECT_FALSE(CopyDriverFolder(source, dangling));
  EXPECT_FALSE(fs::exists(dir_.File("outside/made.inf")));

  // The target folder itself.
  fs::create_directory_symlink(dir_.File("outside/folder"), dir_.File("copy3"));
  EXPECT_FALSE(CopyDriverFolder(source, dir_.File("copy3")));
  EXPECT_EQ(Tree(dir_.File("outside")), outside);

  // A whole backup into a folder holding such a link.
  Device(0, inf, "Dev");
  const std::string folder = BackupFolder(inf);
  fs::create_directories(folder);
  fs::create_symlink(dir_.File("outside/file.txt"), folder + "/qvdev.inf");
  EXPECT_EQ(BackupDriver(scan, 0).Outcome, TBackupOutcome::Failed);
  EXPECT_EQ(Tree(dir_.File("outside")), outside);
  EXPECT_FALSE(fs::exists(folder + "/qvl_driverbackup.ini"));
}

// A list file edited by hand, or written by something else, must neither
// hide the other backups nor make a restore install an INF file from
// outside its own backup folder.
TEST_F(BackupTest, RestoreListAndRestoreStayInsideTheBackup)
{
  test::FakeDevices devices;
  test::ScopedFakeDevices use(devices);
  const std::string base = gAppPath + "driverbackup/";
  WriteFile(dir_.File("app/elsewhere/x.inf"), "[Version]\r\n");
  struct Case {
    std::string infFile;
    bool inside;
  } cases[] = {
      {"\\x.inf", true},
      {"\\sub\\x.inf", true},
      {"/sub/x.inf", true},
      {"\\..\\..\\elsewhere\\x.inf", false},
      {"\\sub\\..\\..\\..\\elsewhere\\x.inf", false},
      {"/../../elsewhere/x.inf", false},
      {"\\.. \\x.inf", false},
      {"x.inf", false},  // beside the folder: "...\\b7" + "x.inf"
      {"\\C:\\x.inf", false},
      {"C:\\x.inf", false},
      {"\\x.inf:more", false},
      {"\\\\server\\share\\x.inf", false},
      {"\\\\x.inf", false},
      {"\\sub\\", false},
      {"\\", false},
      {"\\CON", false},
  };
  std::set<std::string> insidePaths;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string folder = "b" + std::to_string(i);
    WriteFile(base + folder + "/qvl_driverbackup.ini",
              "[BackUpDriver]\r\nHwardName=Dev\r\nInfFilePath=" + cases[i].infFile + "\r\nHardwareID=PCI%5CX%00\r\n");
    WriteFile(base + folder + "/x.inf", "[Version]\r\n");
    WriteFile(base + folder + "/sub/x.inf", "[Version]\r\n");
    WriteFile(base + folder + "x.inf", "[Version]\r\n");
    if (cases[i].inside)
      insidePaths.insert(gAppPath + "driverbackup\\" + folder);
  }
  std::set<std::string> listed;
  for (const TBackupListRow& row : ReadBackupList())
    listed.insert(row.Path);
  EXPECT_EQ(listed, insidePaths);

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.infFile);
    const size_t before = devices.Updates.size();
    EXPECT_EQ(RestoreDriver("PCI\\X", c.infFile, gAppPath + "driverbackup\\b" + std::to_string(i)), c.inside);
    EXPECT_EQ(devices.Updates.size(), before + (c.inside ? 1 : 0));
  }
}

// Escapes that do not decode cost only their own row.
TEST_F(BackupTest, RestoreListSkipsListFilesThatDoNotDecode)
{
  const std::string base = gAppPath + "driverbackup/";
  WriteFile(base + "good/qvl_driverbackup.ini",
            "[BackUpDriver]\r\nHwardName=Good%00\r\nInfFilePath=\\a.inf\r\nHardwareID=PCI%5CA%00%00\r\n");
  WriteFile(base + "badid/qvl_driverbackup.ini",
            "[BackUpDriver]\r\nHwardName=Bad%00\r\nInfFilePath=\\a.inf\r\nHardwareID=%G0\r\n");
  WriteFile(base + "badname/qvl_driverbackup.ini",
            "[BackUpDriver]\r\nHwardName=A%2Z\r\nInfFilePath=\\a.inf\r\nHardwareID=PCI%5CB%00\r\n");
  std::vector<TBackupListRow> rows;
  ASSERT_NO_THROW(rows = ReadBackupList());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Caption, "Good");
  EXPECT_EQ(rows[0].HardwareId, "PCI\\A");
}

// A code page that converts nothing.
class NoCodePage final : public platform::CodePage {
 public:
  NoCodePage() { platform::ThePlatform().CodePage = this; }
  ~NoCodePage() override { platform::ThePlatform().CodePage = nullptr; }
  int32_t MultiByteToWide(uint32_t, uint32_t, const char*, int32_t, char16_t*, int32_t) override { return 0; }
  int32_t WideToMultiByte(uint32_t, uint32_t, const char16_t*, int32_t, char*, int32_t) override { return 0; }
};

// Folder names come from the file system in the ANSI code page (Windows-1252
// here); the list view takes UTF-8. The restore still gets the name as the
// file system gave it, which is the one that opens the folder.
TEST_F(BackupTest, RestoreListShowsFolderNamesInUtf8)
{
  test::FakeDevices devices;
  test::ScopedFakeDevices use(devices);
  // The program folder's name is in the ANSI code page too.
  gAppPath = dir_.File("Pr\xF6gramm/");
  const std::string base = gAppPath + "driverbackup/";
  struct Case {
    std::string folder;  // as the file system names it
    std::string shown;   // in UTF-8
  } cases[] = {
      {"plain", "plain"},
      {"Tr\xE9iber-\xFC", "Tr\xC3\xA9iber-\xC3\xBC"},
      {"\x80uro \x96 \xA9", "\xE2\x82\xACuro \xE2\x80\x93 \xC2\xA9"},
  };
  for (const Case& c : cases) {
    WriteFile(base + c.folder + "/qvl_driverbackup.ini",
              "[BackUpDriver]\r\nHwardName=Dev%00\r\nInfFilePath=\\x.inf\r\nHardwareID=PCI%5CX%00\r\n");
    WriteFile(base + c.folder + "/x.inf", "[Version]\r\n");
  }
  std::vector<TBackupListRow> rows = ReadBackupList();
  ASSERT_EQ(rows.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string path = gAppPath + "driverbackup\\" + c.folder;
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.Path == path; });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->DisplayPath, dir_.File("Pr\xC3\xB6gramm/") + "driverbackup\\" + c.shown);
    const size_t before = devices.Updates.size();
    EXPECT_TRUE(RestoreDriver(row->HardwareId, row->InfFile, row->Path));
    ASSERT_EQ(devices.Updates.size(), before + 1);
    EXPECT_EQ(devices.Updates.back().InfPath, path + "\\x.inf") << "the name as the file system gave it";
  }

  // A name that does not convert shows as it is.
  NoCodePage none;
  rows = ReadBackupList();
  ASSERT_EQ(rows.size(), std::size(cases));
  for (const TBackupListRow& row : rows)
    EXPECT_EQ(row.DisplayPath, row.Path);
}

// A list file holds one short section. A much larger file is no list file the
// backup wrote (an 80 MB one took the page seconds and gigabytes to read):
// it gives no row, as a damaged one does, and the other backups still show.
TEST_F(BackupTest, RestoreListSkipsOversizedListFiles)
{
  const std::string base = gAppPath + "driverbackup/";
  const std::string list = "[BackUpDriver]\r\nHwardName=Dev%00\r\nInfFilePath=\\x.inf\r\nHardwareID=PCI%5CX%00\r\n";
  // The list file padded with a comment line to `size` bytes.
  auto padded = [&](size_t size) { return list + ";" + std::string(size - list.size() - 3, 'x') + "\r\n"; };
  WriteFile(base + "small/qvl_driverbackup.ini", list);
  WriteFile(base + "exact/qvl_driverbackup.ini", padded(65536));
  WriteFile(base + "over/qvl_driverbackup.ini", padded(65537));
  WriteFile(base + "huge/qvl_driverbackup.ini", list);
  fs::resize_file(base + "huge/qvl_driverbackup.ini", 80u << 20);
  ASSERT_EQ(fs::file_size(base + "exact/qvl_driverbackup.ini"), 65536u);
  ASSERT_EQ(fs::file_size(base + "over/qvl_driverbackup.ini"), 65537u);

  std::set<std::string> listed;
  for (const TBackupListRow& row : ReadBackupList())
    listed.insert(row.Path);
  EXPECT_EQ(listed, (std::set<std::string>{gAppPath + "driverbackup\\small", gAppPath + "driverbackup\\exact"}));
}

TEST_F(BackupTest, BackupTreeShowsQualifyingDevicesOnly)
{
  for (int32_t i = 0; i < 3; ++i) {
    TScanDeviceInfo& r = Device(i, "C:\\store\\p\\x.inf", "Dev " + std::to_string(i));
    Store(r, kSlotClassGuidName, Encode("Class"));
  }
  Store(scan.Devices[1], kSlotBackupInfFileName, Encode("C:\\Windows\\INF\\machine.inf"));
  std::vector<std::string> nodes;
  auto append = [&](int32_t parent, const std::string& text, int32_t) {
    nodes.push_back(std::to_string(parent) + ":" + text);
    return static_cast<int32_t>(nodes.size()) - 1;
  };
  FillDeviceTreeGroup(scan, {"1"}, "", QualifiesForBackup, &TScanDeviceInfo::BackupNodeIndex, append);
  FillDeviceTreeGroup(scan, {"0", "1", "2"}, "", QualifiesForBackup, &TScanDeviceInfo::BackupNodeIndex, append);
  EXPECT_EQ(nodes, (std::vector<std::string>{"-1:Class", "0:Dev 0", "0:Dev 2"}));
  EXPECT_EQ(scan.Devices[2].BackupNodeIndex, 2);
  EXPECT_EQ(scan.Devices[1].BackupNodeIndex, 0);
  EXPECT_EQ(FindRecordByNode(scan, 2, &TScanDeviceInfo::BackupNodeIndex), 2);
}

}  // namespace
}  // namespace qv

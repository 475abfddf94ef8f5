// The backup page on the headless backend: the tree of devices whose driver
// package can be backed up, the backup of the selected one with its boxes and
// the opened folder, the restore list as the page shows it and the restore.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/backup.h"
#include "core/devicescan.h"
#include "core/downloadjob.h"
#include "core/md5.h"
#include "core/sysinfo.h"
#include "forms/frmshowhwinfo.h"
#include "forms/mainfrm.h"
#include "forms/selectdriverpackfrm.h"
#include "platform/file.h"
#include "support/clock_fake.h"
#include "support/devices_fake.h"
#include "support/folders_fake.h"
#include "support/ui_fakes.h"
#include "ui/artwork.h"
#include "ui/nogui/nogui.h"

namespace qv {
namespace {

using namespace ui;

const char kUsb[] = "{36fc9e60-c465-11cf-8056-444553540000}";
const char kSystem[] = "{4d36e97d-e325-11ce-bfc1-08002be10318}";
const char kNet[] = "{4d36e972-e325-11ce-bfc1-08002be10318}";

class BackupPageTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    sys.Exe = folder.Path() + "Quorvalinde-64.exe";
    dl.StartUpWorkers = 0;
    // The driver-store location call exists (it gives the package paths).
    sys.SetupApi = 0x5000;
    sys.SetupApiFunctions["SetupGetInfDriverStoreLocationA"] = &storeMarker;
    fake.SetClassDescription(test::ParseGuid(kUsb), "USB controllers");
    fake.SetClassDescription(test::ParseGuid(kSystem), "System devices");
    fake.SetClassDescription(test::ParseGuid(kNet), "Network adapters");
    clock.Set(2026, 12, 14, 20, 5, 9);
    Add(kUsb, "USB\\VID_1234&PID_0001", "Gadget", "C:\\Windows\\INF\\oem7.inf");  // driverless: no group node
    Add(kSystem, "PCI\\VEN_51AB&DEV_0001", "Virtual Device", "C:\\Windows\\INF\\oem12.inf");
    Add(kSystem, "PCI\\VEN_51AB&DEV_0002", "Machine Device", "C:\\Windows\\INF\\machine.inf");
    Add(kSystem, "PCI\\VEN_51AB&DEV_0003", "Upper Device", "C:\\Windows\\INF\\OEM3.INF");
    Add(kNet, "PCI\\VEN_8086&DEV_0001", "Net Device", "C:\\Windows\\INF\\oem");
    fake.Devices[0].Properties.erase(platform::kSpdrpDriver);
  }

  void Add(const char* guid, const std::string& hwid, const std::string& name, const std::string& inf)
  {
    test::FakeDevice d;
    d.ClassGuid = test::ParseGuid(guid);
    d.Properties[platform::kSpdrpHardwareId] = test::MultiSz({hwid, "PCI\\CC_FF"});
    d.Properties[platform::kSpdrpClassGuid] = test::Sz(guid);
    d.Properties[platform::kSpdrpDeviceDesc] = test::Sz(name);
    d.Properties[platform::kSpdrpDriver] = test::Sz(std::string(guid) + "\\0001");
    test::FakeDriver driver;
    driver.Description = name;
    driver.InfFileName = inf;
    d.Drivers.push_back(driver);
    fake.Add(d);
  }

  // The window; the driver store lies in the test folder, and every INF
  // file has its package there.
  TMainFrm& Create()
  {
    Application().CreateForm(MainFrm, dl);
    Application().CreateForm(frmShowhwInfo);
    Application().CreateForm(SelectDriverPackFrm, dl);
    gWinDir = folder.Path() + "win";
    for (const char* inf : {"oem7.inf", "oem12.inf", "machine.inf", "OEM3.INF", "oem"}) {
      const std::string package = std::string("win/System32/DriverStore/FileRepository/") + inf + "_amd64_1/";
      Write(folder.Path() + package + inf, "[Version]\r\n");
      Write(folder.Path() + package + "qv.sys", "MZ");
      fake.StorePaths[std::string("C:\\Windows\\INF\\") + inf] = gWinDir + "\\System32\\DriverStore\\FileRepository\\" +
                                                                 inf + "_amd64_1\\" + inf;
    }
    return *MainFrm;
  }

  static std::vector<std::string> Nodes(TreeView* tree)
  {
    std::vector<std::string> out;
    for (int i = 0; i < tree->Items().Count(); ++i) {
      TTreeNode* n = tree->Items().Item(i);
      out.push_back(std::string(n->Level() ? "  " : "") + n->Text());
    }
    return out;
  }

  static std::vector<std::string> Row(const ListView* list, int i)
  {
    std::vector<std::string> cells{list->Item(i)->Caption()};
    for (const std::string& s : list->Item(i)->SubItems())
      cells.push_back(s);
    return cells;
  }

  // Writes a file, making its folders.
  static void Write(const std::string& path, const std::string& data)
  {
    std::filesystem::create_directories(std::filesystem::path(LocalPath(path)).parent_path());
    test::WriteWholeFile(LocalPath(path), data);
  }

  std::vector<std::string> BoxTexts()
  {
    std::vector<std::string> out;
    for (const auto& b : gui->Boxes)
      out.push_back(b.Text);
    return out;
  }

  std::string BackupFolderOf(const std::string& inf) const
  {
    return gAppPath + "driverbackup\\" + BackupFolderName(inf);
  }

  std::string BackupFolderName(const std::string& inf) const
  {
    const std::string path = gWinDir + "\\System32\\DriverStore\\FileRepository\\" + inf + "_amd64_1\\" + inf;
    char digest[33] = {};
    MD5Buffer(path.data(), static_cast<uint32_t>(path.size()), digest);
    return digest;
  }

  test::TempFolder folder;
  int storeMarker = 0;
  test::FakeProcess sys;
  test::FakeDevices fake;
  test::ScopedFakeDevices installed{fake};
  test::FixedClock clock;
  // Outlives the windows made on it; they download nothing.
  TDriverPackDownLoad dl;
  nogui::ScopedNoGui gui;
  std::string savedWinDir = gWinDir;
  ~BackupPageTest() override { gWinDir = savedWinDir; }
};

TEST_F(BackupPageTest, ControlsAndTheTreeOfOemDevices)
{
  TMainFrm& f = Create();
  struct Place {
    Control* control;
    int left, top, width, height;
    bool visible;
  } places[] = {
      {f.BackDriverTreeView, 8, 8, 584, 185, true},   {f.BackupButImg1, 190, 204, 228, 23, true},
      {f.BackupButImg2, 190, 204, 228, 23, false},    {f.ResListView, 8, 240, 584, 185, true},
      {f.RestoreDriverImg1, 190, 440, 228, 23, true}, {f.RestoreDriverImg2, 190, 440, 228, 23, false},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.control->Name);
    EXPECT_EQ(p.control->Parent(), f.BackupPanel);
    EXPECT_EQ(p.control->Left(), p.left);
    EXPECT_EQ(p.control->Top(), p.top);
    EXPECT_EQ(p.control->Width(), p.width);
    EXPECT_EQ(p.control->Height(), p.height);
    EXPECT_EQ(p.control->Visible(), p.visible);
  }
  EXPECT_EQ(f.Image19->Align(), alClient);
  EXPECT_EQ(f.BackDriverTreeView->Images, f.gClassImageList);
  EXPECT_FALSE(static_cast<bool>(f.BackDriverTreeView->OnClick));
  std::vector<std::string> columns;
  for (const TListColumn& c : f.ResListView->Columns())
    columns.push_back(c.Caption + "/" + std::to_string(c.Width));
  EXPECT_EQ(columns, (std::vector<std::string>{"Restore Drivers/280", "HardwareID/150", "InfFile/150", "Path/180"}));
  EXPECT_EQ(f.HoverOf(f.BackupButImg1), f.BackupButImg2);
  EXPECT_EQ(f.HoverOf(f.RestoreDriverImg1), f.RestoreDriverImg2);
  EXPECT_EQ(f.RestoreDriverImg2->Picture().Art.Kind, art::kGreyButton);
  EXPECT_EQ(f.RestoreDriverImg2->Picture().Art.Text, "Restore");
  EXPECT_EQ(f.BackupButImg1->Picture().Art.Text, "Backup");

  // The scan fills the tree: the "oem" devices by class; the driverless
  // gadget's group, and the network group whose INF file is named just "oem", make no node.
  f.LeftButtomClick(f.Backup_3);
  EXPECT_TRUE(f.BackupPanel->Visible());
  EXPECT_EQ(Nodes(f.BackDriverTreeView), (std::vector<std::string>{"Installed Drivers", "  Gadget", "System devices",
                                                                   "  Virtual Device", "  Upper Device"}));
  EXPECT_EQ(gScanDevices[3].BackupNodeIndex, 4);
  EXPECT_EQ(gScanDevices[2].BackupNodeIndex, 0);
  EXPECT_EQ(gScanDevices[4].BackupNodeIndex, 0);
}

TEST_F(BackupPageTest, BackupOfTheSelectedDevice)
{
  TMainFrm& f = Create();
  f.LeftButtomClick(f.Backup_3);
  TreeView* tree = f.BackDriverTreeView;

  // Nothing selected, then a group node (also node 0): the select box,
  // nothing written.
  f.BackupButImg2->Click();
  tree->SelectedFromUser(tree->Items().Item(0));
  f.BackupButImg2->Click();
  tree->SelectedFromUser(tree->Items().Item(2));
  f.BackupButImg2->Click();
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>(3, kBackupSelectDeviceText)));
  EXPECT_TRUE(sys.Executed.empty());
  EXPECT_EQ(f.ResListView->Count(), 0);

  // The virtual device: "OK", the folder opened by the main window, the
  // list rebuilt with the new row.
  gui->Boxes.clear();
  tree->SelectedFromUser(tree->Items().Item(3));
  f.BackupButImg2->Click();
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"OK"}));
  EXPECT_EQ(sys.Executed, std::vector<std::string>{BackupFolderOf("oem12.inf")});
  EXPECT_EQ(sys.ExecuteOwners, std::vector<uintptr_t>{f.Handle()});
  ASSERT_EQ(f.ResListView->Count(), 1);
  EXPECT_EQ(Row(f.ResListView, 0), (std::vector<std::string>{"Virtual Device", "PCI\\VEN_51AB&DEV_0001\nPCI\\CC_FF",
                                                             "\\oem12.inf", BackupFolderOf("oem12.inf")}));
  EXPECT_EQ(test::ReadWholeFile(LocalPath(BackupFolderOf("oem12.inf") + "\\qv.sys")), "MZ");
  EXPECT_TRUE(f.BackupButImg2->Enabled());

  // A copy that fails: "Backup failed", no folder opened, no new row.
  gui->Boxes.clear();
  {
    test::FailingFolders folders;
    folders.FailCopy = {"qv.sys"};
    tree->SelectedFromUser(tree->Items().Item(4));
    f.BackupButImg2->Click();
  }
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kBackupFailedText}));
  EXPECT_EQ(sys.Executed.size(), 1u);
  EXPECT_EQ(f.ResListView->Count(), 1);
  EXPECT_FALSE(platform::FileExists(LocalPath(BackupFolderOf("OEM3.INF") + "\\qvl_driverbackup.ini")));

  // The INF file is gone since the scan: told, nothing written.
  gui->Boxes.clear();
  std::remove(LocalPath(folder.Path() + "win/System32/DriverStore/FileRepository/OEM3.INF_amd64_1/OEM3.INF").c_str());
  f.BackupButImg2->Click();
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kBackupFailedText}));
  EXPECT_EQ(sys.Executed.size(), 1u);
  EXPECT_TRUE(f.BackupButImg2->Enabled());
}

// A damaged list file on disk, then a copy that throws: the page still
// lists what it can, and the Backup button is enabled again every time.
TEST_F(BackupPageTest, BackupButtonComesBackWhateverHappens)
{
  TMainFrm& f = Create();
  f.LeftButtomClick(f.Backup_3);
  Write(folder.Path() + "driverbackup/damaged/qvl_driverbackup.ini",
        "[BackUpDriver]\r\nHwardName=Damaged%00\r\nInfFilePath=\\x.inf\r\nHardwareID=%G0\r\n");
  TreeView* tree = f.BackDriverTreeView;
  tree->SelectedFromUser(tree->Items().Item(3));
  f.BackupButImg2->Click();
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"OK"}));
  EXPECT_TRUE(f.BackupButImg2->Enabled());
  ASSERT_EQ(f.ResListView->Count(), 1);
  EXPECT_EQ(f.ResListView->Item(0)->Caption(), "Virtual Device");

  gui->Boxes.clear();
  {
    test::FailingFolders folders;
    folders.ThrowCopy = {"qv.sys"};
    tree->SelectedFromUser(tree->Items().Item(4));
    f.BackupButImg2->Click();
    EXPECT_EQ(folders.OpenSearches, 0) << "the search is closed";
  }
  ASSERT_EQ(gui->Boxes.size(), 1u);
  EXPECT_TRUE(gui->Boxes[0].ExceptionBox);
  EXPECT_TRUE(f.BackupButImg2->Enabled());
}

TEST_F(BackupPageTest, RestoreListAndRestore)
{
  TMainFrm& f = Create();
  const std::string base = folder.Path() + "driverbackup/";
  // The page shows what is on disk each time it is opened while the list is
  // empty.
  f.LeftButtomClick(f.Backup_3);
  EXPECT_EQ(f.ResListView->Count(), 0);
  Write(base + "a1/qvl_driverbackup.ini",
        "[BackUpDriver]\r\nTime=2026-1-1 0:0:0\r\nHwardName=Virtual%20Device%00\r\n"
        "InfFilePath=\\qvvirt.inf\r\nHardwareID=PCI%5CVEN%5F51AB%26DEV%5F0001%00PCI%5CCC%5FFF%00%00\r\n");
  Write(base + "a1/qvvirt.inf", "[Version]\r\n");
  f.LeftButtomClick(f.Overview_3);
  f.LeftButtomClick(f.Backup_3);
  ASSERT_EQ(f.ResListView->Count(), 1);
  EXPECT_EQ(Row(f.ResListView, 0), (std::vector<std::string>{"Virtual Device", "PCI\\VEN_51AB&DEV_0001\nPCI\\CC_FF",
                                                             "\\qvvirt.inf", gAppPath + "driverbackup\\a1"}));

  // Nothing selected: asked to select; No: nothing installed.
  f.RestoreDriverImg2->Click();
  f.ResListView->SelectedFromUser(0);
  gui->Answers = {IDNO_};
  f.RestoreDriverImg2->Click();
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{
                            kRestoreSelectText, "Are you sure you want to restore driver?\r\n\r\n[ Virtual Device ]"}));
  EXPECT_EQ(gui->Boxes[1].Caption, "Restore Driver");
  EXPECT_EQ(gui->Boxes[1].Flags, MB_YESNO_ | MB_ICONQUESTION_);
  EXPECT_TRUE(fake.Updates.empty());

  // Yes: installed for the first hardware ID from the backup's INF file.
  gui->Boxes.clear();
  gui->Answers = {IDYES_};
  f.RestoreDriverImg2->Click();
  EXPECT_EQ(BoxTexts().back(), "Success");
  ASSERT_EQ(fake.Updates.size(), 1u);
  EXPECT_EQ(fake.Updates[0].HardwareId, "PCI\\VEN_51AB&DEV_0001");
  EXPECT_EQ(fake.Updates[0].InfPath, gAppPath + "driverbackup\\a1\\qvvirt.inf");
  EXPECT_EQ(fake.Updates[0].Flags, platform::kInstallFlagForce);
  EXPECT_TRUE(f.RestoreDriverImg1->Enabled());
  EXPECT_TRUE(f.RestoreDriverImg2->Enabled());

  // The installer refuses, then the INF file is gone: "Fail".
  fake.UpdateResult = platform::kErrorNoSuchDevInst;
  gui->Answers = {IDYES_};
  f.RestoreDriverImg2->Click();
  fake.UpdateResult = 0;
  std::remove(LocalPath(base + "a1/qvvirt.inf").c_str());
  gui->Answers = {IDYES_};
  f.RestoreDriverImg2->Click();
  const std::vector<std::string> texts = BoxTexts();
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[3], "Fail");
  EXPECT_EQ(texts[5], "Fail");
  EXPECT_EQ(fake.Updates.size(), 2u) << "a missing INF never reaches the installer";
  EXPECT_TRUE(f.RestoreDriverImg2->Enabled());

  // With rows in the list, a visit does not read the disk again.
  Write(base + "b2/qvl_driverbackup.ini", "[BackUpDriver]\r\nHwardName=Other\r\n");
  f.LeftButtomClick(f.Overview_3);
  f.LeftButtomClick(f.Backup_3);
  EXPECT_EQ(f.ResListView->Count(), 1);
}

// A folder whose name is not ASCII: the file system gives it in the ANSI
// code page (Windows-1252 here), the "Path" cell shows it in UTF-8, and the
// restore installs from the folder as the file system named it.
TEST_F(BackupPageTest, NonAsciiFolderShowsInUtf8AndRestoresFromItsName)
{
  TMainFrm& f = Create();
  const std::string folderName = "Tr\xE9iber-\xFC";
  const std::string base = folder.Path() + "driverbackup/";
  Write(base + folderName + "/qvl_driverbackup.ini",
        "[BackUpDriver]\r\nHwardName=Virtual%20Device%00\r\nInfFilePath=\\qvvirt.inf\r\n"
        "HardwareID=PCI%5CVEN%5F51AB%26DEV%5F0001%00%00\r\n");
  Write(base + folderName + "/qvvirt.inf", "[Version]\r\n");
  f.LeftButtomClick(f.Backup_3);
  ASSERT_EQ(f.ResListView->Count(), 1);
  EXPECT_EQ(Row(f.ResListView, 0), (std::vector<std::string>{"Virtual Device", "PCI\\VEN_51AB&DEV_0001", "\\qvvirt.inf",
                                                             gAppPath + "driverbackup\\Tr\xC3\xA9iber-\xC3\xBC"}));

  f.ResListView->SelectedFromUser(0);
  gui->Answers = {IDYES_};
  f.RestoreDriverImg2->Click();
  EXPECT_EQ(BoxTexts().back(), "Success");
  ASSERT_EQ(fake.Updates.size(), 1u);
  EXPECT_EQ(fake.Updates[0].InfPath, gAppPath + "driverbackup\\" + folderName + "\\qvvirt.inf");
}

}  // namespace
}  // namespace qv

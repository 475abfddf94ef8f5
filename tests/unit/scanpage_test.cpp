// The installation page on the headless backend with a fake device list: the
// scan list and bar, the result groups with their rows and links, the help
// rows, a second scan, clicks during a scan and the "installed" box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/devicescan.h"
#include "forms/frmshowhwinfo.h"
#include "forms/mainfrm.h"
#include "forms/selectdriverpackfrm.h"
#include "support/devices_fake.h"
#include "support/ui_fakes.h"
#include "ui/nogui/nogui.h"

namespace qv {
namespace {

using namespace ui;

// Class GUID strings. SetUp gives kUsb, kNet and kDisk a description; kMonitor and kProcessor have
// none.
const char kMonitor[] = "{4d36e96e-e325-11ce-bfc1-08002be10318}";
const char kProcessor[] = "{50127dc3-0f36-415e-a6cc-4cb3be910b65}";
const char kUsb[] = "{36fc9e60-c465-11cf-8056-444553540000}";
const char kNet[] = "{4d36e972-e325-11ce-bfc1-08002be10318}";
const char kDisk[] = "{4d36e967-e325-11ce-bfc1-08002be10318}";

// Colour expected on a result row's name label.
constexpr TColor kOrange = 0x000080FF;

// One result group panel read back from the page: the caption of its label at Left 40 is the
// title, and its labels at Left 6 are the device names.
struct Group {
  Panel* panel;
  std::string title;
  std::vector<std::string> names;  // device name labels, top to bottom
};

class ScanPageTest : public ::testing::Test {
 protected:
  // The fake executable sits in the temporary folder, and no download workers start. Only three
  // classes get descriptions.
  void SetUp() override
  {
    sys.Exe = folder.Path() + "Quorvalinde-64.exe";
    dl.StartUpWorkers = 0;
    fake.SetClassDescription(test::ParseGuid(kUsb), "USB controllers");
    fake.SetClassDescription(test::ParseGuid(kNet), "Network adapters");
    fake.SetClassDescription(test::ParseGuid(kDisk), "Disk drives");
  }

  // A present device: `installState` < 0 leaves the install state unset.
  test::FakeDevice& Add(const char* guid, const std::string& hwid, const std::string& name, bool driver,
                        int installState = 0, const std::string& friendly = std::string())
  {
    test::FakeDevice d;
    d.ClassGuid = test::ParseGuid(guid);
    // Taken from the GUID's second character: '3' for kUsb, and '4' for kNet and kDisk alike.
    d.MiniIconIndex = static_cast<int32_t>(guid[1]);
    // An empty hwid leaves the hardware-ID property out altogether.
    if (!hwid.empty()) d.Properties[platform::kSpdrpHardwareId] = test::MultiSz({hwid});
    d.Properties[platform::kSpdrpClassGuid] = test::Sz(guid);
    d.Properties[platform::kSpdrpDeviceDesc] = test::Sz(name);
    if (!friendly.empty()) d.Properties[platform::kSpdrpFriendlyName] = test::Sz(friendly);
    if (driver) d.Properties[platform::kSpdrpDriver] = test::Sz(std::string(guid) + "\\0001");
    if (installState >= 0) d.Properties[platform::kSpdrpInstallState] = test::Dword(static_cast<uint32_t>(installState));
    return fake.Add(d);
  }

  // The usual machine: eleven devices, five of them shown in no group.
  void AddMachine()
  {
    // The trailing indexes are the fake list order. The scan keeps this order for its records and
    // for the numbers in link names.
    Add(kNet, "PCI\\VEN_8086&DEV_0001", "Net one", true);                 // 0
    Add(kUsb, "USB\\ROOT_HUB30", "Root hub", true, 0, "USB Root Hub");    // 1
    Add(kUsb, "USB\\VID_1234&PID_0001", "Gadget", false, -1);              // 2 no driver, no state
    Add(kMonitor, "DISPLAY\\DEL4000", "Monitor", true);                    // 3 excluded class
    Add(kNet, "ROOT\\NET\\0000", "Root net", true);                        // 4 root enumerator
    Add(kNet, "PCI\\VEN_8086&DEV_0002", "Net two", true);                 // 5
    Add(kDisk, "STORAGE\\Volume", "Volume", true);                         // 6 storage enumerator
    Add(kUsb, "HTREE_NOSLASH", "No backslash", true);                      // 7 no backslash
    Add(kNet, "PCI\\VEN_8086&DEV_0003", "Net three", false, 0);           // 8 state 0: stays in its class
    Add(kProcessor, "ACPI\\GenuineIntel", "Processor", true);             // 9 excluded class
    Add(kDisk, "SCSI\\DiskVendor", "Disk", false, 28);                     // 10 no driver, state 28
  }

  // Creates the main window and the two windows it opens, and CreateForm sets the globals MainFrm,
  // frmShowhwInfo and SelectDriverPackFrm. The two windows that take dl get the same download
  // object.
  TMainFrm& Create()
  {
    Application().CreateForm(MainFrm, dl);
    Application().CreateForm(frmShowhwInfo);
    Application().CreateForm(SelectDriverPackFrm, dl);
    return *MainFrm;
  }

  // The group panels from top to bottom.
  std::vector<Group> Groups() const
  {
    std::vector<Panel*> panels;
    // SeanResultDiv holds only group panels, one per result group.
    for (Control* c : MainFrm->SeanResultDiv->Children()) panels.push_back(static_cast<Panel*>(c));
    // Sorting by Top gives screen order without relying on the order of Children.
    std::sort(panels.begin(), panels.end(), [](Panel* a, Panel* b) { return a->Top() < b->Top(); });
    std::vector<Group> groups;
    for (Panel* p : panels) {
      Group g{p, "", {}};
      std::vector<Control*> names;
      for (Control* c : p->Children()) {
        if (c->ControlKind() != Control::Kind::Label) continue;
        if (c->Left() == 40) g.title = c->Caption();
        if (c->Left() == 6) names.push_back(c);
      }
      std::sort(names.begin(), names.end(), [](Control* a, Control* b) { return a->Top() < b->Top(); });
      for (Control* c : names) g.names.push_back(c->Caption());
      groups.push_back(g);
    }
    return groups;
  }

  // Walks the linked list of result rows for a Details or Download link with this name, and
  // returns nullptr when no row has one.
  Label* FindLabel(const std::string& name) const
  {
    for (TScanResultRow* r = MainFrm->gScanResultRows; r; r = r->Next) {
      if (r->DetailsLabel->Name == name) return r->DetailsLabel;
      if (r->DownloadLabel->Name == name) return r->DownloadLabel;
    }
    return nullptr;
  }

  // One result row exists per device shown in a group.
  int RowCount() const
  {
    int n = 0;
    for (TScanResultRow* r = MainFrm->gScanResultRows; r; r = r->Next) ++n;
    return n;
  }

  // Members are destroyed in reverse order. So gui ends before dl, as the note on dl needs, and
  // the fake device hook is removed before fake itself goes.
  test::TempFolder folder;
  test::FakeProcess sys;
  test::FakeDevices fake;
  test::ScopedFakeDevices installed{fake};
  // Outlives the windows made on it; they download nothing.
  TDriverPackDownLoad dl;
  nogui::ScopedNoGui gui;
};

TEST_F(ScanPageTest, FirstVisitScansAndShowsTheGroupsInOrder)
{
  AddMachine();
  TMainFrm& f = Create();
  EXPECT_EQ(gScanDevices, nullptr);
  // The click runs the whole scan and builds the page before it returns, so the results can be
  // checked at once.
  f.LeftButtomClick(f.InstDriver_3);

  ASSERT_NE(gScanDevices, nullptr);
  EXPECT_EQ(gScanCount, 11);
  // The capacity does not follow the device count: a later scan of 3 devices keeps 71.
  EXPECT_EQ(gScanCapacity, 71);
  EXPECT_TRUE(f.InstallPanel->Visible());
  EXPECT_FALSE(f.ScaningPanel->Visible());
  EXPECT_TRUE(f.ShowScanResultPanel->Visible());
  EXPECT_EQ(gScanning, 0);

  const std::vector<Group> groups = Groups();
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].title, "Installed Drivers");
  // Five of the eleven fail the device test. Gadget (no driver, no state) and Disk (no driver,
  // state 28) form Installed Drivers. Net three has state 0 and stays in Network adapters. The
  // root hub shows its friendly name.
  EXPECT_EQ(groups[0].names, (std::vector<std::string>{"Gadget", "Disk"}));
  EXPECT_EQ(groups[1].title, "Network adapters");
  EXPECT_EQ(groups[1].names, (std::vector<std::string>{"Net one", "Net two", "Net three"}));
  EXPECT_EQ(groups[2].title, "USB controllers");
  EXPECT_EQ(groups[2].names, (std::vector<std::string>{"USB Root Hub"}));

  // Stacked without gaps from the bottom edge, the group made last lowest.
  const int bottom = f.SeanResultDiv->AlignHeight();
  // The last panel's bottom meets the content bottom, and each panel's bottom meets the next
  // panel's top.
  EXPECT_EQ(groups.back().panel->Top() + groups.back().panel->Height(), bottom);
  for (size_t i = 1; i < groups.size(); ++i) {
    EXPECT_EQ(groups[i - 1].panel->Top() + groups[i - 1].panel->Height(), groups[i].panel->Top());
  }
  // Three short groups fit, so the top group does not start above the box.
  EXPECT_GE(groups.front().panel->Top(), 0);
  for (const Group& g : groups) {
    EXPECT_EQ(g.panel->Align(), alBottom);
    EXPECT_EQ(g.panel->Color(), clWhite);
    EXPECT_EQ(g.panel->BevelOuter, bvRaised);
  }
}

TEST_F(ScanPageTest, AGroupWithoutAClassDescriptionIsTitledByItsGroupName)
{
  const char kUnknown[] = "{8e1c0d5a-0b7e-4d2a-9a3c-5d2f6a1b7c90}";  // no description
  Add(kNet, "PCI\\VEN_8086&DEV_0001", "Net one", true);
  Add(kUnknown, "ACPI\\QV0001", "Mystery", true);
  Add(kUnknown, "ACPI\\QV0002", "Other mystery", true);
  TMainFrm& f = Create();
  f.LeftButtomClick(f.InstDriver_3);

  const std::vector<Group> groups = Groups();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].title, "Network adapters");
  // Its GUID has no class description, so the title falls back to No Class Guid Name.
  EXPECT_EQ(groups[1].title, "No Class Guid Name");
  EXPECT_EQ(groups[1].names, (std::vector<std::string>{"Mystery", "Other mystery"}));
}

TEST_F(ScanPageTest, TheScanFillsTheDriverStorePathOnlyWhenStartUpFoundTheFunction)
{
  // Module loaded or not, function exported or not: only both give a path.
  const struct {
    uintptr_t module;
    bool exported;
    const char* path;
  } cases[] = {{0, false, ""}, {0x5000, false, ""}, {0x5000, true, "C%3A%5CStore%5Cusb%2Einf%00"}};
  int storeMarker = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    sys.SetupApi = c.module;
    sys.SetupApiFunctions.clear();
    // The function only has to be found; its address is that of a local int.
    if (c.exported) sys.SetupApiFunctions["SetupGetInfDriverStoreLocationA"] = &storeMarker;
    // Each case starts from an empty fake device list and registers one USB device. That device
    // has one driver whose INF file has a driver store path in the fake.
    fake.Devices.clear();
    test::FakeDriver driver;
    driver.Description = "hub";
    driver.InfFileName = "C:\\Windows\\INF\\usb.inf";
    Add(kUsb, "USB\\ROOT_HUB30", "Root hub", true).Drivers = {driver};
    fake.StorePaths["C:\\Windows\\INF\\usb.inf"] = "C:\\Store\\usb.inf";
    TMainFrm& f = Create();
    f.LeftButtomClick(f.InstDriver_3);
    ASSERT_EQ(gScanCount, 1);
    EXPECT_STREQ(gScanDevices[0].Text[kSlotDriverInfDriverBackInfPath], c.path);
    // A fresh application, so that the next case creates new windows and scans again.
    gui.NewApplication();
  }
}

TEST_F(ScanPageTest, DevicesThatFailTheTestStandInNoGroup)
{
  AddMachine();
  TMainFrm& f = Create();
  f.LeftButtomClick(f.InstDriver_3);

  std::vector<std::string> shown;
  for (const Group& g : Groups()) shown.insert(shown.end(), g.names.begin(), g.names.end());
  for (const char* absent : {"Monitor", "Root net", "Volume", "No backslash", "Processor"}) {
    EXPECT_EQ(std::count(shown.begin(), shown.end(), absent), 0) << absent;
  }
  // Six names are shown: the eleven devices less the five that fail the device test.
  EXPECT_EQ(shown.size(), 6u);
  // Filtered records get no Details link. The numbers are their AddMachine indexes.
  for (int absent : {3, 4, 6, 7, 9}) {
    EXPECT_EQ(FindLabel("NewScanResultShowInfo_" + std::to_string(absent)), nullptr) << absent;
  }
  // The scan list still shows every device, the newest first.
  ASSERT_EQ(f.ScaningListView->Count(), 11);
  // Each device is put at the top of the list, so the last one scanned, Disk, is item 0 and the
  // first, Net one, is item 10.
  EXPECT_EQ(f.ScaningListView->Item(0)->Caption(), "Disk");
  EXPECT_EQ(f.ScaningListView->Item(9)->Caption(), "USB Root Hub");  // friendly name first
  EXPECT_EQ(f.ScaningListView->Item(10)->Caption(), "Net one");
}

TEST_F(ScanPageTest, RowsStandAtTheirTopsWithNamedLinks)
{
  AddMachine();
  TMainFrm& f = Create();
  f.LeftButtomClick(f.InstDriver_3);

  const std::vector<Group> groups = Groups();
  ASSERT_GE(groups.size(), 2u);
  Panel* net = groups[1].panel;
  // Records of the three network devices, whose group is the second panel.
  const int records[] = {0, 5, 8};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    // Rows in a group start at 37 and go down in steps of 20 pixels: 37, 57, 77.
    const int top = 37 + 20 * k;
    Label* details = FindLabel("NewScanResultShowInfo_" + std::to_string(records[k]));
    Label* download = FindLabel("NewScanResultDLDriver_" + std::to_string(records[k]));
    ASSERT_NE(details, nullptr);
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(details->Parent(), net);
    EXPECT_EQ(download->Parent(), net);
    EXPECT_EQ(details->Top(), top);
    EXPECT_EQ(download->Top(), top);
    EXPECT_EQ(details->Left(), 432);
    EXPECT_EQ(details->Width(), 50);
    EXPECT_EQ(download->Left(), 494);
    EXPECT_EQ(download->Width(), 61);
    EXPECT_EQ(details->Caption(), "Details");
    EXPECT_EQ(download->Caption(), "Download");
    EXPECT_EQ(details->Font().Color, clHotLight);
    EXPECT_TRUE(download->Font().Underline);
    EXPECT_FALSE(details->Font().Underline);
    EXPECT_EQ(details->Cursor, crHandPoint);
    EXPECT_EQ(download->Cursor, crHandPoint);
  }
  // The panel grows with its rows, below the last one.
  EXPECT_GE(net->Height(), 77 + 17);

  // The group head sits in the first row only.
  TScanResultRow* first = MainFrm->gScanResultRows;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->GroupPanel, nullptr);
  EXPECT_EQ(first->GroupTitle->Left(), 40);
  EXPECT_EQ(first->GroupTitle->Top(), 6);
  EXPECT_TRUE(first->GroupTitle->Font().Bold);
  EXPECT_EQ(first->GroupLine->Width(), 550);
  EXPECT_EQ(first->GroupLine->Height(), 24);
  EXPECT_TRUE(first->GroupLine->Stretch);
  // The group line shows image 0 of ImageList1.
  EXPECT_EQ(first->GroupLine->Picture().Art.State, f.ImageList1->PictureOf(0).Art.State);
  EXPECT_EQ(first->NameLabel->Font().Color, kOrange);
  ASSERT_NE(first->Next, nullptr);
  EXPECT_EQ(first->Next->GroupPanel, nullptr);
  EXPECT_EQ(first->Next->GroupTitle, nullptr);
  // One row for each of the six shown devices.
  EXPECT_EQ(RowCount(), 6);
}

TEST_F(ScanPageTest, ClassIconsComeFromTheImageListOncePerMiniIcon)
{
  Add(kUsb, "USB\\VID_1", "Usb one", true);
  Add(kNet, "PCI\\VEN_1", "Net one", true);
  Add(kNet, "PCI\\VEN_2", "Net two", true);
  Add(kDisk, "SCSI\\DISK", "Disk", true).IconError = 5;  // this class has no icon
  TMainFrm& f = Create();
  f.LeftButtomClick(f.InstDriver_3);

  ASSERT_NE(MainFrm->gClassImageList, nullptr);
  // The image list holds two images, one for USB and one for the network class. The disk device's
  // icon load fails.
  ASSERT_EQ(MainFrm->gClassImageList->Count(), 2);
  EXPECT_EQ(gScanDevices[0].ClassImageIndex, 0u);
  EXPECT_EQ(gScanDevices[1].ClassImageIndex, 1u);
  // Both network records use image 1; the disk record, whose icon failed, reads 0.
  EXPECT_EQ(gScanDevices[2].ClassImageIndex, 1u);
  EXPECT_EQ(gScanDevices[3].ClassImageIndex, 0u);
  EXPECT_EQ(f.ScaningListView->SmallImages, MainFrm->gClassImageList);
  ASSERT_EQ(f.ScaningListView->Count(), 4);
  EXPECT_EQ(f.ScaningListView->Item(1)->Caption(), "Net two");
  EXPECT_EQ(f.ScaningListView->Item(1)->ImageIndex(), 1);
  // Groups: USB, network, disk; the network group shows image 1.
  TScanResultRow* net = MainFrm->gScanResultRows->Next;
  ASSERT_NE(net, nullptr);
  ASSERT_NE(net->GroupIcon, nullptr);
  EXPECT_EQ(net->GroupIcon->Picture().Icon, MainFrm->gClassImageList->At(1).Icon);
  EXPECT_NE(net->GroupIcon->Picture().Icon, 0u);
  EXPECT_EQ(net->GroupIcon->Width(), 16);
  EXPECT_EQ(net->GroupIcon->Left(), 6);
  EXPECT_EQ(net->GroupIcon->Top(), 3);
  EXPECT_EQ(fake.IconsDestroyed, 3);
}

TEST_F(ScanPageTest, DetailsOpensTheWindowWithTheDevicesRows)
{
  test::FakeDevice& d = Add(kNet, "PCI\\VEN_8086&DEV_0001", "Net one", true);
  // A two-ID list, to see how the details window joins a multi-string.
  d.Properties[platform::kSpdrpHardwareId] = test::MultiSz({"PCI\\VEN_8086&DEV_0001", "PCI\\VEN_8086"});
  Add(kNet, "PCI\\VEN_8086&DEV_0002", "Net two", true);
  TMainFrm& f = Create();
  f.LeftButtomClick(f.InstDriver_3);

  std::vector<std::string> seen;
  // Runs when the window is shown modally. It reads the title, the value in row 13 and the row
  // count, then closes the window with its close link.
  gui->OnModal = [&](Form& form) {
    ASSERT_EQ(&form, frmShowhwInfo);
    seen.push_back(frmShowhwInfo->hwNameTitleLab->Caption());
    seen.push_back(frmShowhwInfo->ScanDriverhwInfoListView->Item(13)->SubItems()[0]);
    seen.push_back(std::to_string(frmShowhwInfo->ScanDriverhwInfoListView->Count()));
    frmShowhwInfo->CloseLab->Click();
  };
  Label* details = FindLabel("NewScanResultShowInfo_0");
  ASSERT_NE(details, nullptr);
  details->Click();

  // Row 13 shows each hardware ID followed by a space, then one more space. The window fills 35
  // rows.
  EXPECT_EQ(seen, (std::vector<std::string>{"Net one", "PCI\\VEN_8086&DEV_0001 PCI\\VEN_8086  ", "35"}));
  // Closing with the link hides the window with mrCancel and shows no message box.
  EXPECT_FALSE(frmShowhwInfo->Visible());
  EXPECT_EQ(frmShowhwInfo->ModalResult, mrCancel);
  EXPECT_TRUE(gui->Boxes.empty());
}

TEST_F(ScanPageTest, LinkNameWithoutDigitsOpensRecordZero)
{
  Add(kNet, "PCI\\VEN_1", "Net one", true);
  Add(kNet, "PCI\\VEN_2", "Net two", true);
  TMainFrm& f = Create();
  f.LeftButtomClick(f.InstDriver_3);
  gui->OnModal = [](Form& form) { form.Close(); };

  // A label outside any row; ShowScanResulthwInfo reads only its Name.
  Label link;
  link.Name = "NewScanResultShowInfo_";
  // The name has no digits after its prefix, which is read as record 0, Net one.
  f.ShowScanResulthwInfo(&link);
  EXPECT_EQ(frmShowhwInfo->hwNameTitleLab->Caption(), "Net one");
  link.Name = "NewScanResultShowInfo_1";
  f.ShowScanResulthwInfo(&link);
  EXPECT_EQ(frmShowhwInfo->hwNameTitleLab->Caption(), "Net two");
}

TEST_F(ScanPageTest, DownloadOpensTheDriverSelectionWindowModally)
{
  Add(kNet, "PCI\\VEN_1", "Net one", true);
  Add(kNet, "PCI\\VEN_2", "Net two", true);
  TMainFrm& f = Create();
  f.LeftButtomClick(f.InstDriver_3);
  std::vector<Form*> modal;
  gui->OnModal = [&](Form& form) {
    modal.push_back(&form);
    form.Close();
  };
  // Record 1's Download link opens SelectDriverPackFrm modally, exactly once.
  Label* download = FindLabel("NewScanResultDLDriver_1");
  ASSERT_NE(download, nullptr);
  download->Click();
  ASSERT_EQ(modal.size(), 1u);
  EXPECT_EQ(modal[0], SelectDriverPackFrm);
}

TEST_F(ScanPageTest, ASecondScanWithFewerDevicesReplacesEveryRow)
{
  AddMachine();
  TMainFrm& f = Create();
  f.LeftButtomClick(f.InstDriver_3);
  ASSERT_EQ(RowCount(), 6);
  Label* old = FindLabel("NewScanResultShowInfo_8");
  ASSERT_NE(old, nullptr);

  fake.Devices.resize(3);  // Net one, Root hub, Gadget
  // The rescan button runs a new scan on the same page.
  f.LeftButtomClick(f.ScanDriver_2);

  EXPECT_EQ(gScanCount, 3);
  EXPECT_EQ(gScanCapacity, 71);
  EXPECT_EQ(RowCount(), 3);
  // The first scan's rows are destroyed, not just hidden: no row carries record 8's name any more.
  EXPECT_EQ(FindLabel("NewScanResultShowInfo_8"), nullptr);
  const std::vector<Group> groups = Groups();
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].names, (std::vector<std::string>{"Gadget"}));
  EXPECT_EQ(groups[1].names, (std::vector<std::string>{"Net one"}));
  EXPECT_EQ(groups[2].names, (std::vector<std::string>{"USB Root Hub"}));
  EXPECT_EQ(f.ScaningListView->Count(), 3);
  // The bar keeps the first scan's total: 3 of 11.
  EXPECT_EQ(f.ScaningProsBarIme->Width(), 473 * 3 / 11);
  const char zero[sizeof(TScanDeviceInfo)] = {};
  // Records past the new count are all zero, so nothing of the first scan's later devices remains.
  for (int32_t i = gScanCount; i < gScanCapacity; ++i) {
    ASSERT_EQ(std::memcmp(&gScanDevices[i], zero, sizeof zero), 0) << i;
  }
  EXPECT_TRUE(f.InstallPanel->Visible());
  EXPECT_TRUE(f.ShowScanResultPanel->Visible());
}

TEST_F(ScanPageTest, TheBarFillsAsDevicesAreScanned)
{
  AddMachine();
  TMainFrm& f = Create();
  std::vector<int> widths;
  std::vector<int> listed;
  bool scanningShown = true;
  // Samples the bar, the list and the panels at the start of each device while the scan is still
  // running.
  fake.OnPropertyRead = [&](uint32_t property) {
    if (property != platform::kSpdrpAddress) return;  // first read of each device
    widths.push_back(f.ScaningProsBarIme->Width());
    listed.push_back(f.ScaningListView->Count());
    scanningShown = scanningShown && f.ScaningPanel->Visible() && !f.ShowScanResultPanel->Visible();
  };
  f.LeftButtomClick(f.InstDriver_3);
  ASSERT_EQ(widths.size(), 11u);
  for (size_t i = 0; i < widths.size(); ++i) {
    // Before device i, the bar is 473 * i / 11 wide and i devices are listed: widths 0, 43, 86 and
    // so on.
    EXPECT_EQ(widths[i], static_cast<int>(473 * i / 11)) << i;
    EXPECT_EQ(listed[i], static_cast<int>(i));
  }
  // Throughout the scan, the scanning panel is shown and the results panel hidden.
  EXPECT_TRUE(scanningShown);
  // At the end, the bar is full and lies exactly over its background image.
  EXPECT_EQ(f.ScaningProsBarIme->Width(), 473);
  EXPECT_EQ(f.ScaningProsBarMaxIme->Width(), 473);
  EXPECT_EQ(f.ScaningProsBarIme->Left(), f.ScaningProsBarMaxIme->Left());
  EXPECT_EQ(f.ScaningProsBarIme->Top(), f.ScaningProsBarMaxIme->Top());
}

TEST_F(ScanPageTest, ClicksDuringAScanAreIgnored)
{
  AddMachine();
  TMainFrm& f = Create();
  int reads = 0;
  // On the 30th property read, while the scan is running, presses rescan, the uninstall page and
  // install again.
  fake.OnPropertyRead = [&](uint32_t) {
    if (++reads != 30) return;
    f.LeftButtomClick(f.ScanDriver_2);
    f.LeftButtomClick(f.Uninstall_3);
    f.LeftButtomClick(f.InstDriver_3);
  };
  f.LeftButtomClick(f.InstDriver_3);
  // The device list was opened only once, so none of those clicks started a scan, and the page did
  // not switch to uninstall.
  EXPECT_EQ(fake.Calls(test::FakeCall::GetClassDevs), 1);
  EXPECT_EQ(gScanCount, 11);
  EXPECT_EQ(f.ScaningListView->Count(), 11);
  EXPECT_EQ(RowCount(), 6);
  EXPECT_TRUE(f.InstallPanel->Visible());
  EXPECT_FALSE(f.UninstallPanel->Visible());
}

TEST_F(ScanPageTest, ADeviceListThatCannotOpenChangesNothing)
{
  AddMachine();
  // Opening the device list fails with 5.
  fake.Fail(test::FakeCall::GetClassDevs, 5);
  TMainFrm& f = Create();
  f.LeftButtomClick(f.InstDriver_3);
  // A failed open leaves no records, no result rows and no help rows, and the scanning panel stays
  // hidden.
  EXPECT_EQ(gScanDevices, nullptr);
  EXPECT_EQ(gScanning, 0);
  EXPECT_EQ(RowCount(), 0);
  EXPECT_FALSE(f.ScaningPanel->Visible());
  EXPECT_EQ(MainFrm->gHelpDeviceRows, nullptr);
}

TEST_F(ScanPageTest, TheFirstScanMakesTheHelpRowsAndEachScanResetsThem)
{
  AddMachine();
  TMainFrm& f = Create();
  // The help button alone runs the first scan and keeps the help page shown.
  f.LeftButtomClick(f.Help_3);
  EXPECT_TRUE(f.HelpPanel->Visible());
  EXPECT_FALSE(f.InstallPanel->Visible());

  // One row per record; the help page shows the grouped devices in the
  // first rows, in group order, unticked.
  auto shown = [] {
    std::vector<std::string> captions;
    for (THelpDeviceRow* r = MainFrm->gHelpDeviceRows; r; r = r->Next) {
      EXPECT_FALSE(r->CheckBox->Checked());
      if (r->Panel->Visible()) captions.push_back(r->CheckBox->Caption());
    }
    return captions;
  };
  // One help row is made for each record slot, gScanCapacity in all, each with fixed geometry.
  int count = 0;
  for (THelpDeviceRow* r = MainFrm->gHelpDeviceRows; r; r = r->Next) {
    ++count;
    EXPECT_EQ(r->Panel->Height(), 23);
    EXPECT_EQ(r->Panel->Align(), alBottom);
    EXPECT_EQ(r->Icon->Left(), 3);
    EXPECT_EQ(r->Icon->Width(), 16);
    EXPECT_EQ(r->Icon->Height(), 16);
    EXPECT_EQ(r->CheckBox->Left(), 26);
    EXPECT_EQ(r->CheckBox->Width(), 580);
    EXPECT_EQ(r->CheckBox->Height(), 19);
  }
  EXPECT_EQ(count, gScanCapacity);
  EXPECT_EQ(shown(), (std::vector<std::string>{"Gadget", "Disk", "Net one", "Net two", "Net three", "USB Root Hub"}));

  // A second scan with fewer devices hides and unticks every row first.
  THelpDeviceRow* first = MainFrm->gHelpDeviceRows;
  // Ticks the first and fifth rows, so the rescan can be seen to clear them.
  first->CheckBox->SetChecked(true);
  first->Next->Next->Next->Next->CheckBox->SetChecked(true);
  fake.Devices.resize(3);
  f.LeftButtomClick(f.ScanDriver_2);
  // The rows are reused: the list head is the same object.
  EXPECT_EQ(MainFrm->gHelpDeviceRows, first);
  // Only the three grouped devices of the new scan are shown, and shown() checks that no row stays
  // ticked.
  EXPECT_EQ(shown(), (std::vector<std::string>{"Gadget", "Net one", "USB Root Hub"}));
  count = 0;
  for (THelpDeviceRow* r = MainFrm->gHelpDeviceRows; r; r = r->Next) ++count;
  EXPECT_EQ(count, gScanCapacity);
}

TEST_F(ScanPageTest, HelpRowsTakeTheHelpBoxWhenItExists)
{
  Add(kNet, "PCI\\VEN_1", "Net one", true);
  TMainFrm& f = Create();
  auto* box = new ScrollBox(&f);
  box->SetBounds(0, 0, 600, 300);
  box->SetParent(f.HelpPanel);
  // The help scroll box is handed to the form before the scan.
  f.HelpDeviceScrollBox = box;
  f.LeftButtomClick(f.InstDriver_3);
  ASSERT_NE(MainFrm->gHelpDeviceRows, nullptr);
  // The help rows are then put in that box, one child per record slot.
  EXPECT_EQ(MainFrm->gHelpDeviceRows->Panel->Parent(), box);
  EXPECT_EQ(static_cast<int>(box->Children().size()), gScanCapacity);
}

// The window with the three other pages' views recording what they get.
class RecordingMainFrm : public TMainFrm {
 public:
  using TMainFrm::TMainFrm;
  // One line per call: the view letter, the group title, the record indexes, and the number of
  // result rows at that moment.
  std::vector<std::string> calls;

 protected:
  void Record(const char* view, const TStringList& list, const std::string& title)
  {
    std::string line = std::string(view) + " " + title + ":";
    for (const auto& i : list) line += " " + i;
    // The installation page has shown the group already.
    int rows = 0;
    for (TScanResultRow* r = gScanResultRows; r; r = r->Next) ++rows;
    calls.push_back(line + " rows=" + std::to_string(rows));
  }
  // Each override records its call instead of filling its view.
  void ShowScanResultInUninstallTreeView(const TStringList& l, const std::string& t) override { Record("U", l, t); }
  void ShowScanResultInHelpScrollBox(const TStringList& l, const std::string& t) override { Record("H", l, t); }
  void ShowScanResultInBakcUpTreeView(const TStringList& l, const std::string& t) override { Record("B", l, t); }
};

TEST_F(ScanPageTest, EachGroupGoesToTheOtherViewsInOrderAfterThePanel)
{
  Add(kNet, "PCI\\VEN_1", "Net one", true);
  Add(kUsb, "USB\\VID_1", "Gadget", false, -1);
  Add(kNet, "PCI\\VEN_2", "Net two", true);
  RecordingMainFrm* f = nullptr;
  Application().CreateForm(f, dl);
  f->LeftButtomClick(f->InstDriver_3);
  // Installed Drivers holds record 1, Gadget, and the network group 0 2 has no title. For each
  // group, the views are called in the order uninstall, help, backup. Each call comes after that
  // group's rows were added to the installation page: 1 row, then 3.
  EXPECT_EQ(f->calls, (std::vector<std::string>{
                          "U Installed Drivers: 1 rows=1", "H Installed Drivers: 1 rows=1", "B Installed Drivers: 1 rows=1",
                          "U : 0 2 rows=3", "H : 0 2 rows=3", "B : 0 2 rows=3"}));
}

TEST_F(ScanPageTest, GroupsTallerThanTheBoxStackFromItsTopToBeScrolled)
{
  // Thirty classes of one device each: 30 panels of 60 pixels.
  for (int i = 0; i < 30; ++i) {
    char guid[64];
    // The GUIDs differ only in two digits, one value for each class.
    std::snprintf(guid, sizeof guid, "{4d36e9%02d-e325-11ce-bfc1-08002be10318}", i);
    fake.SetClassDescription(test::ParseGuid(guid), "Class " + std::to_string(i));
    test::FakeDevice d;
    d.ClassGuid = test::ParseGuid(guid);
    d.Properties[platform::kSpdrpHardwareId] = test::MultiSz({"PCI\\VEN_" + std::to_string(i)});
    d.Properties[platform::kSpdrpClassGuid] = test::Sz(guid);
    d.Properties[platform::kSpdrpDeviceDesc] = test::Sz("Device " + std::to_string(i));
    // Every device has a driver and state 0, so there is no Installed Drivers group and each class
    // forms its own group.
    d.Properties[platform::kSpdrpDriver] = test::Sz("x\\0001");
    d.Properties[platform::kSpdrpInstallState] = test::Dword(0);
    fake.Add(d);
  }
  TMainFrm& f = Create();
  f.LeftButtomClick(f.InstDriver_3);
  const std::vector<Group> groups = Groups();
  ASSERT_EQ(groups.size(), 30u);
  // When the panels are taller than the box, they stack from top 0 downward instead of from the
  // bottom edge.
  EXPECT_EQ(groups.front().panel->Top(), 0);
  EXPECT_EQ(groups.front().title, "Class 0");
  EXPECT_EQ(groups.back().title, "Class 29");
  for (size_t i = 1; i < groups.size(); ++i) {
    EXPECT_EQ(groups[i - 1].panel->Top() + groups[i - 1].panel->Height(), groups[i].panel->Top());
  }
  // 30 panels of 60 pixels end at 1800, lower than the box is tall, so the box has to scroll.
  EXPECT_EQ(groups.back().panel->Top() + groups.back().panel->Height(), 30 * 60);
  EXPECT_GT(30 * 60, f.SeanResultDiv->Height());
}

TEST_F(ScanPageTest, DriverInstalledShowsTheSuccessBox)
{
  TMainFrm& f = Create();
  // The driver-installed message is reported as handled and shows one information box.
  EXPECT_TRUE(f.HandleMessage(WM_DRIVERINSTALLED, 0, 0));
  ASSERT_EQ(gui->Boxes.size(), 1u);
  EXPECT_EQ(gui->Boxes[0].Caption, "Successful");
  EXPECT_EQ(gui->Boxes[0].Text, "Driver installation successful. Please restart your computer.");
  EXPECT_EQ(gui->Boxes[0].Flags, MB_OK_ | MB_ICONINFORMATION_);
}

TEST_F(ScanPageTest, InstallPageControlsAndStartUpState)
{
  TMainFrm& f = Create();
  EXPECT_EQ(gScanning, 0);
  EXPECT_EQ(gScanCount, 0);
  EXPECT_EQ(gScanDevices, nullptr);
  EXPECT_EQ(MainFrm->gScanResultRows, nullptr);
  EXPECT_EQ(MainFrm->gHelpDeviceRows, nullptr);
  EXPECT_EQ(gScanDone, 0);
  EXPECT_EQ(gScanTotal, 0);
  // The class image list starts empty with 16-pixel images, and every icon cache entry is free.
  ASSERT_NE(MainFrm->gClassImageList, nullptr);
  EXPECT_EQ(MainFrm->gClassImageList->Count(), 0);
  EXPECT_EQ(MainFrm->gClassImageList->Width, 16);
  for (const auto& e : gClassIconCache) {
    ASSERT_EQ(e.MiniIconIndex, kFreeMiniIconIndex);
    ASSERT_EQ(e.ImageIndex, 0u);
  }
  EXPECT_EQ(f.ScaningListView->Parent(), f.ScaningPanel);
  ASSERT_EQ(f.ScaningListView->Columns().size(), 1u);
  EXPECT_EQ(f.ScaningListView->Columns()[0].Caption, "Device Name");
  // The bar background is full width; the bar itself starts at width 0 and stretches its picture.
  EXPECT_EQ(f.ScaningProsBarMaxIme->Width(), 473);
  EXPECT_EQ(f.ScaningProsBarIme->Width(), 0);
  EXPECT_TRUE(f.ScaningProsBarIme->Stretch);
  EXPECT_EQ(f.SeanResultDiv->Parent(), f.ShowScanResultPanel);
  EXPECT_EQ(f.ScaningPanel->Parent(), f.InstallPanel);
  EXPECT_EQ(f.ShowScanResultPanel->Parent(), f.InstallPanel);
}

}  // namespace
}  // namespace qv

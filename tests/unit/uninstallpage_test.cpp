// The uninstall page on the headless backend, with fake devices, registry and
// service manager: the tree after a scan, what a click on a node shows, the
// two removal buttons with their questions, the sliding report and the boxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/devicescan.h"
#include "core/uninstall.h"
#include "forms/frmshowhwinfo.h"
#include "forms/mainfrm.h"
#include "forms/selectdriverpackfrm.h"
#include "support/devices_fake.h"
#include "support/fake_registry.h"
#include "support/services_fake.h"
#include "support/ui_fakes.h"
#include "ui/artwork.h"
#include "ui/nogui/nogui.h"

namespace qv {
namespace {

using namespace ui;

const char kUsb[] = "{36fc9e60-c465-11cf-8056-444553540000}";
const char kSystem[] = "{4d36e97d-e325-11ce-bfc1-08002be10318}";
const char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\qvsvc";

class UninstallPageTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    sys.Exe = folder.Path() + "Quorvalinde-64.exe";
    dl.StartUpWorkers = 0;
    fake.SetClassDescription(test::ParseGuid(kUsb), "USB controllers");
    fake.SetClassDescription(test::ParseGuid(kSystem), "System devices");
    // Member 0: a driverless gadget ("Installed Drivers"); 1 and 2: two
    // system devices, the first with a service of its own.
    Add(kUsb, "USB\\VID_1234&PID_0001", "Gadget", false, "");
    Add(kSystem, "PCI\\VEN_51AB&DEV_0001", "Quorvalinde Virtual Device", true, "qvsvc");
    Add(kSystem, "PCI\\VEN_51AB&DEV_0002", "Second Device", true, "");
    services.Add("qvsvc");
    registry.SetValue(platform::kHKeyLocalMachine, kServiceKey, "DisplayName", platform::kRegSz,
                      std::string("QV service", 11));
    registry.SetValue(platform::kHKeyLocalMachine, kServiceKey, "Start", platform::kRegDword,
                      std::string("\3\0\0\0", 4));
  }

  test::FakeDevice& Add(const char* guid, const std::string& hwid, const std::string& name, bool driver,
                        const std::string& service)
  {
    test::FakeDevice d;
    d.ClassGuid = test::ParseGuid(guid);
    d.Properties[platform::kSpdrpHardwareId] = test::MultiSz({hwid});
    d.Properties[platform::kSpdrpClassGuid] = test::Sz(guid);
    d.Properties[platform::kSpdrpClass] = test::Sz("System");
    d.Properties[platform::kSpdrpDeviceDesc] = test::Sz(name);
    if (!service.empty()) d.Properties[platform::kSpdrpService] = test::Sz(service);
    d.InstanceId = hwid + "\\" + std::to_string(fake.Devices.size());
    if (driver) {
      d.Properties[platform::kSpdrpDriver] = test::Sz(std::string(guid) + "\\0001");
      d.Properties[platform::kSpdrpInstallState] = test::Dword(0);
    }
    return fake.Add(d);
  }

  // The window with the uninstall page opened (which scans first).
  TMainFrm& Open()
  {
    Application().CreateForm(MainFrm, dl);
    Application().CreateForm(frmShowhwInfo);
    Application().CreateForm(SelectDriverPackFrm, dl);
    MainFrm->LeftButtomClick(MainFrm->Uninstall_3);
    return *MainFrm;
  }

  // Selects the node at an absolute index and clicks the tree, as a user does.
  void ClickNode(TMainFrm& f, int absoluteIndex)
  {
    TTreeNode* node = f.UninstallDeviceTreeView->Items().Item(absoluteIndex);
    ASSERT_NE(node, nullptr) << absoluteIndex;
    f.UninstallDeviceTreeView->SelectedFromUser(node);
    f.UninstallDeviceTreeView->Click();
  }

  // "node text/image" in flat order, children indented.
  static std::vector<std::string> Nodes(TreeView* tree)
  {
    std::vector<std::string> out;
    for (int i = 0; i < tree->Items().Count(); ++i) {
      TTreeNode* n = tree->Items().Item(i);
      out.push_back(std::string(n->Level() ? "  " : "") + n->Text() + "/" + std::to_string(n->ImageIndex()) +
                    (n->Visible() ? "" : " hidden"));
    }
    return out;
  }

  static std::vector<std::string> Rows(const ListView* list)
  {
    std::vector<std::string> out;
    for (int i = 0; i < list->Count(); ++i) {
      const TListItem* item = list->Item(i);
      out.push_back(item->Caption() + "=" + (item->SubItems().empty() ? "" : item->SubItems()[0]) + " #" +
                    std::to_string(item->ImageIndex()));
    }
    return out;
  }

  std::vector<std::string> BoxTexts()
  {
    std::vector<std::string> out;
    for (const auto& b : gui->Boxes) out.push_back(b.Text);
    return out;
  }

  test::TempFolder folder;
  test::FakeProcess sys;
  test::FakeDevices fake;
  test::ScopedFakeDevices installed{fake};
  test::FakeRegistry registry;
  test::FakeServices services;
  // Outlives the windows made on it; they download nothing.
  TDriverPackDownLoad dl;
  nogui::ScopedNoGui gui;
};

TEST_F(UninstallPageTest, ControlsStandWhereThePageWantsThem)
{
  Application().CreateForm(MainFrm, dl);
  TMainFrm& f = *MainFrm;
  struct Place {
    Control* control;
    int left, top, width, height;
    bool visible;
  } places[] = {
      {f.UninstallDeviceTreeView, 8, 8, 290, 420, true},   {f.UninstallDriverListView, 306, 8, 290, 420, true},
      {f.UninstallDriverIdEdit, 280, 442, 50, 23, false},  {f.UninDelDriverInfoMemo, 1, 470, 600, 197, false},
      {f.UninstallDriverImg1, 43, 440, 230, 25, true},     {f.UninstallDriverImg2, 43, 440, 230, 25, false},
      {f.CmpUninstallDriverImg1, 330, 440, 230, 25, true}, {f.CmpUninstallDriverImg2, 330, 440, 230, 25, false},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.control->Name);
    EXPECT_EQ(p.control->Parent(), f.UninstallPanel);
    EXPECT_EQ(p.control->Left(), p.left);
    EXPECT_EQ(p.control->Top(), p.top);
    EXPECT_EQ(p.control->Width(), p.width);
    EXPECT_EQ(p.control->Height(), p.height);
    EXPECT_EQ(p.control->Visible(), p.visible);
  }
  EXPECT_EQ(f.Image16->Align(), alClient);
  EXPECT_EQ(f.UninstallPanel->Color(), clWhite);
  EXPECT_EQ(f.UninstallDeviceTreeView->Images, f.gClassImageList);
  EXPECT_EQ(f.UninstallDriverListView->SmallImages, f.ImageList1);
  ASSERT_EQ(f.UninstallDriverListView->Columns().size(), 2u);
  EXPECT_EQ(f.UninstallDriverListView->Columns()[0].Caption, "Item");
  EXPECT_EQ(f.UninstallDriverListView->Columns()[0].Width, 110);
  EXPECT_EQ(f.UninstallDriverListView->Columns()[1].Caption, "Value");
  EXPECT_EQ(f.UninstallDriverListView->Columns()[1].Width, 180);
  EXPECT_FALSE(f.UninDelDriverInfoMemo->WordWrap);
  EXPECT_TRUE(f.UninDelDriverInfoMemo->ReadOnly);
  EXPECT_EQ(f.UninstallDriverImg2->Picture().Art.Kind, art::kGreyButton);
  EXPECT_EQ(f.UninstallDriverImg2->Picture().Art.Text, "Uninstall Driver");
  EXPECT_EQ(f.CmpUninstallDriverImg1->Picture().Art.Text, "Complete Uninstallation");
  // The pairs swap on hover; only the hover picture carries the click.
  EXPECT_EQ(f.HoverOf(f.UninstallDriverImg1), f.UninstallDriverImg2);
  EXPECT_EQ(f.HoverOf(f.CmpUninstallDriverImg1), f.CmpUninstallDriverImg2);
  EXPECT_FALSE(static_cast<bool>(f.UninstallDriverImg1->OnClick));
  EXPECT_TRUE(static_cast<bool>(f.CmpUninstallDriverImg2->OnClick));
}

TEST_F(UninstallPageTest, TreeHoldsTheGroupsAndOnlyDeviceNodesShowRows)
{
  TMainFrm& f = Open();
  EXPECT_TRUE(f.UninstallPanel->Visible());
  const int32_t usbImage = static_cast<int32_t>(gScanDevices[0].ClassImageIndex);
  const int32_t systemImage = static_cast<int32_t>(gScanDevices[1].ClassImageIndex);
  EXPECT_EQ(Nodes(f.UninstallDeviceTreeView),
            (std::vector<std::string>{"Installed Drivers/" + std::to_string(usbImage),
                                      "  Gadget/" + std::to_string(usbImage),
                                      "System devices/" + std::to_string(systemImage),
                                      "  Quorvalinde Virtual Device/" + std::to_string(systemImage),
                                      "  Second Device/" + std::to_string(systemImage)}));
  EXPECT_EQ(gScanDevices[1].UninstallNodeIndex, 3);

  // A device: its properties (picture 3), the name and separators without a
  // picture, then the service's values by type.
  ClickNode(f, 3);
  EXPECT_EQ(f.UninstallDriverIdEdit->Text(), "1");
  EXPECT_EQ(Rows(f.UninstallDriverListView),
            (std::vector<std::string>{"Driver Info=Quorvalinde Virtual Device #-1", "CLASS=System #3",
                                      "CLASSGUID=" + std::string(kSystem) + " #3",
                                      "DRIVER=" + std::string(kSystem) + "\\0001 #3", "HARDWAREID=PCI\\VEN_51AB&DEV_0001 #3",
                                      "INSTALL_STATE=0 #3", "SERVICE=qvsvc #3", "ClassGuidName=System devices #3",
                                      "-=- #-1", "Service Registry Info=qvsvc #-1", "DisplayName=QV service #1",
                                      "Start=0x00000003 #2"}));

  // Node 0 and the other group node show nothing and empty the edit.
  for (int node : {0, 2}) {
    ClickNode(f, 3);
    ASSERT_GT(f.UninstallDriverListView->Count(), 0);
    ClickNode(f, node);
    EXPECT_EQ(f.UninstallDriverListView->Count(), 0) << node;
    EXPECT_EQ(f.UninstallDriverIdEdit->Text(), "") << node;
  }
  // Without a selection a click does nothing at all.
  ClickNode(f, 4);
  f.UninstallDeviceTreeView->SetSelected(nullptr);
  f.UninstallDeviceTreeView->Click();
  EXPECT_EQ(f.UninstallDriverIdEdit->Text(), "2");
}

TEST_F(UninstallPageTest, CompleteUninstallationSlidesTheReportUp)
{
  TMainFrm& f = Open();
  ClickNode(f, 3);
  const std::vector<std::string> shown = Rows(f.UninstallDriverListView);
  const uint32_t devInst = fake.Devices[1].DevInst;

  // During the report the views are disabled and a second press asks for a
  // device (the edit is empty already).
  std::vector<int> tops;
  bool viewsDisabled = true;
  int pressedAt = -1;
  gui->OnProcessMessages = [&] {
    tops.push_back(f.UninDelDriverInfoMemo->Top());
    viewsDisabled = viewsDisabled && !f.UninstallDeviceTreeView->Enabled() && !f.UninstallDriverListView->Enabled();
    if (tops.size() == 5) {
      pressedAt = static_cast<int>(gui->Boxes.size());
      f.UninstallDriverImg2->Click();
    }
  };
  gui->Answers = {IDYES_};
  sys.Sleeps.clear();
  f.CmpUninstallDriverImg2->Click();
  gui->OnProcessMessages = nullptr;

  ASSERT_EQ(gui->Boxes.size(), 3u);
  EXPECT_EQ(gui->Boxes[0].Caption, "Uninstall Driver");
  EXPECT_EQ(gui->Boxes[0].Text, "Are you sure delete the driver for this device and its corresponding service program?");
  EXPECT_EQ(gui->Boxes[0].Flags, MB_YESNO_ | MB_ICONQUESTION_);
  EXPECT_EQ(pressedAt, 1);
  EXPECT_EQ(gui->Boxes[1].Text,
            "Please select the device from the left device list for which you want to uninstall the driver.");
  EXPECT_EQ(gui->Boxes[2].Text, "Uninstallation successful");
  EXPECT_EQ(gui->Boxes[2].Flags, MB_OK_);

  EXPECT_EQ(fake.Removed, std::vector<uint32_t>{devInst});
  EXPECT_EQ(services.Find("qvsvc"), nullptr) << "the service is deleted";
  const std::string rule(52, '=');
  EXPECT_EQ(f.UninDelDriverInfoMemo->Lines(),
            (std::vector<std::string>{"Uninstall Driver", "CLASS: System", "CLASSGUID: " + std::string(kSystem),
                                      "DRIVER: " + std::string(kSystem) + "\\0001",
                                      "HARDWAREID: PCI\\VEN_51AB&DEV_0001", "INSTALL_STATE: 0", "SERVICE: qvsvc",
                                      "ClassGuidName: System devices", "", rule,
                                      "     Remove the corresponding service program", rule, "",
                                      "DisplayName: QV service ...... Deleted", "Start: 0x00000003 ...... Deleted"}));
  // Twenty slide steps of 100 ms from the panel's height to 280, then a
  // pause after each property line and each service line.
  std::vector<uint32_t> sleeps(20, 100);
  sleeps.insert(sleeps.end(), 7 + 2, 150);
  EXPECT_EQ(sys.Sleeps, sleeps);
  ASSERT_GE(tops.size(), 20u);
  EXPECT_EQ(tops[0], 462);
  EXPECT_EQ(tops[19], 280);
  EXPECT_TRUE(viewsDisabled);
  EXPECT_TRUE(f.UninDelDriverInfoMemo->Visible());
  EXPECT_EQ(f.UninDelDriverInfoMemo->Top(), 280);

  // Afterwards: views enabled, edit empty, the node hidden at its index, the
  // list still showing the removed device.
  EXPECT_TRUE(f.UninstallDeviceTreeView->Enabled());
  EXPECT_TRUE(f.UninstallDriverListView->Enabled());
  EXPECT_EQ(f.UninstallDriverIdEdit->Text(), "");
  EXPECT_FALSE(f.UninstallDeviceTreeView->Items().Item(3)->Visible());
  EXPECT_EQ(f.UninstallDeviceTreeView->Items().Item(4)->AbsoluteIndex(), 4);
  EXPECT_EQ(Rows(f.UninstallDriverListView), shown);

  // A second press asks for a device; so does a click on the hidden node,
  // which stays selected but shows nothing.
  gui->Boxes.clear();
  f.CmpUninstallDriverImg2->Click();
  f.UninstallDeviceTreeView->Click();
  f.UninstallDriverImg2->Click();
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>(2, kUninstallSelectDeviceText)));
  EXPECT_FALSE(f.UninDelDriverInfoMemo->Visible()) << "a click on the tree hides the report";
  EXPECT_EQ(fake.Removed.size(), 1u);
}

TEST_F(UninstallPageTest, TheButtonsActOnlyOnTheHighlightedDevice)
{
  TMainFrm& f = Open();
  ClickNode(f, 3);
  // The selection moves by keyboard (no click): the list still shows the
  // device clicked before, which is not the one highlighted now. Both
  // buttons ask for a device, whether it moved to another device or a group.
  for (int moved : {4, 2}) {
    f.UninstallDeviceTreeView->SetSelected(f.UninstallDeviceTreeView->Items().Item(moved));
    gui->Answers = {IDYES_, IDYES_};
    f.UninstallDriverImg2->Click();
    f.CmpUninstallDriverImg2->Click();
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>(2, kUninstallSelectDeviceText))) << moved;
    gui->Boxes.clear();
  }
  EXPECT_TRUE(fake.Removed.empty());
  EXPECT_EQ(f.UninstallDriverIdEdit->Text(), "1") << "the list is left as it was";
  EXPECT_TRUE(f.UninstallDeviceTreeView->Items().Item(3)->Visible());
  EXPECT_TRUE(f.UninstallDeviceTreeView->Items().Item(4)->Visible());

  // Back on the shown device's node, by keyboard again: that device is
  // removed and its node hidden; the driver button keeps the service.
  f.UninstallDeviceTreeView->SetSelected(f.UninstallDeviceTreeView->Items().Item(3));
  const uint32_t shown = fake.Devices[1].DevInst;
  gui->Answers = {IDYES_};
  f.UninstallDriverImg2->Click();
  ASSERT_EQ(BoxTexts(), (std::vector<std::string>{kUninstallDriverQuestion, kUninstallSuccessText}));
  EXPECT_EQ(fake.Removed, std::vector<uint32_t>{shown});
  EXPECT_FALSE(f.UninstallDeviceTreeView->Items().Item(3)->Visible());
  EXPECT_TRUE(f.UninstallDeviceTreeView->Items().Item(4)->Visible());
  EXPECT_NE(services.Find("qvsvc"), nullptr);
  const std::vector<std::string> lines = f.UninDelDriverInfoMemo->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "ClassGuidName: System devices") << "no service section";

  EXPECT_TRUE(f.UninDelDriverInfoMemo->Visible());
  f.UninstallDriverListView->Click();
  EXPECT_FALSE(f.UninDelDriverInfoMemo->Visible());
}

TEST_F(UninstallPageTest, AServiceThatAnotherDeviceUsesIsReportedNotDeleted)
{
  fake.Devices[2].Properties[platform::kSpdrpService] = test::Sz("QVSVC");
  TMainFrm& f = Open();
  ClickNode(f, 3);
  gui->Answers = {IDYES_};
  f.CmpUninstallDriverImg2->Click();
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kUninstallServiceQuestion, kUninstallSuccessText}));
  EXPECT_EQ(fake.Removed.size(), 1u);
  ASSERT_NE(services.Find("qvsvc"), nullptr) << "the second device still needs it";
  EXPECT_EQ(services.Find("qvsvc")->StopsSent, 0);
  const std::vector<std::string> lines = f.UninDelDriverInfoMemo->Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "");
  EXPECT_EQ(lines.back(), "Service Registry Info: qvsvc ...... Not deleted");
}

TEST_F(UninstallPageTest, DeviceWithoutServiceAndTheRefusals)
{
  TMainFrm& f = Open();

  // Pressed with nothing shown: a group node, then nothing selected.
  ClickNode(f, 2);
  f.UninstallDriverImg2->Click();
  f.UninstallDeviceTreeView->SetSelected(nullptr);
  f.CmpUninstallDriverImg2->Click();
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>(2, kUninstallSelectDeviceText)));

  // No in the question: nothing happens.
  gui->Boxes.clear();
  ClickNode(f, 4);
  gui->Answers = {IDNO_};
  f.CmpUninstallDriverImg2->Click();
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kUninstallServiceQuestion}));
  EXPECT_TRUE(fake.Removed.empty());

  // The device list changed since the scan: another device now sits at the
  // member index. "Operation failed", nothing removed or changed.
  gui->Boxes.clear();
  fake.Devices[2].Properties[platform::kSpdrpHardwareId] = test::MultiSz({"PCI\\VEN_9999&DEV_0009"});
  gui->Answers = {IDYES_};
  f.CmpUninstallDriverImg2->Click();
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kUninstallServiceQuestion, kOperationFailedText}));
  EXPECT_TRUE(fake.Removed.empty());
  EXPECT_EQ(f.UninstallDriverIdEdit->Text(), "2");
  EXPECT_TRUE(f.UninstallDeviceTreeView->Items().Item(4)->Visible());
  EXPECT_FALSE(f.UninDelDriverInfoMemo->Visible());

  // Letter case alone does not make another device; a device without a
  // service is removed with no service section and still reported.
  gui->Boxes.clear();
  fake.Devices[2].Properties[platform::kSpdrpHardwareId] = test::MultiSz({"pci\\ven_51ab&dev_0002"});
  const uint32_t second = fake.Devices[2].DevInst;
  gui->Answers = {IDYES_};
  f.CmpUninstallDriverImg2->Click();
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kUninstallServiceQuestion, kUninstallSuccessText}));
  EXPECT_EQ(fake.Removed, std::vector<uint32_t>{second});
  EXPECT_TRUE(services.Opened.empty()) << "no service to open";
  const std::vector<std::string> lines = f.UninDelDriverInfoMemo->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Uninstall Driver");
  EXPECT_EQ(lines.back(), "ClassGuidName: System devices");
}

TEST_F(UninstallPageTest, ARescanDuringTheReportChangesNeitherItNorTheServiceDeleted)
{
  // The second system device has a service too; the removal shifts the
  // device list, so a rescan puts it into the removed device's record.
  fake.Devices[2].Properties[platform::kSpdrpService] = test::Sz("othersvc");
  services.Add("othersvc");
  TMainFrm& f = Open();
  ClickNode(f, 3);
  bool rescanned = false;
  gui->OnProcessMessages = [&] {
    if (rescanned) return;
    rescanned = true;
    f.LeftButtomClick(f.ScanDriver_2);
  };
  gui->Answers = {IDYES_};
  f.CmpUninstallDriverImg2->Click();
  gui->OnProcessMessages = nullptr;

  ASSERT_TRUE(rescanned);
  ASSERT_EQ(gScanCount, 2);
  EXPECT_EQ(BoxTexts().back(), kUninstallSuccessText);
  EXPECT_EQ(services.Find("qvsvc"), nullptr);
  EXPECT_NE(services.Find("othersvc"), nullptr) << "the device now in the record keeps its service";
  const std::vector<std::string> lines = f.UninDelDriverInfoMemo->Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[4], "HARDWAREID: PCI\\VEN_51AB&DEV_0001");
  EXPECT_EQ(lines.back(), "Start: 0x00000003 ...... Deleted");
}

TEST_F(UninstallPageTest, EmptyTreeIgnoresTheButtonsAndARescanRefillsIt)
{
  Application().CreateForm(MainFrm, dl);
  TMainFrm& f = *MainFrm;
  f.UninstallDriverImg2->Click();
  f.CmpUninstallDriverImg2->Click();
  EXPECT_TRUE(gui->Boxes.empty()) << "nothing happens before a scan";

  f.LeftButtomClick(f.Uninstall_3);
  ClickNode(f, 1);
  ASSERT_EQ(f.UninstallDriverIdEdit->Text(), "0");
  // A new scan empties the list and the edit and fills the tree afresh.
  f.LeftButtomClick(f.ScanDriver_2);
  EXPECT_EQ(f.UninstallDriverListView->Count(), 0);
  EXPECT_EQ(f.UninstallDriverIdEdit->Text(), "");
  EXPECT_EQ(f.UninstallDeviceTreeView->Items().Count(), 5);
  EXPECT_EQ(f.UninstallDeviceTreeView->Selected(), nullptr);
}

}  // namespace
}  // namespace qv

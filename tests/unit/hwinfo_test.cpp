// The hardware-details window on the headless backend, over records written
// by hand the way the scan stores them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/devicescan.h"
#include "core/strtools.h"
#include "forms/frmshowhwinfo.h"
#include "ui/nogui/nogui.h"

namespace qv {
namespace {

using namespace ui;

// Each test starts from a reset scan state with three zeroed device records and a freshly created
// details form; the headless backend member is built before SetUp runs, so the form is created on
// it.
class HwInfoTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    gScanState = TScanState();
    gScanCapacity = 3;
    gScanCount = 3;
    // The trailing () value-initializes the array, so every text slot of all three devices starts
    // as an empty string until a test stores into it.
    gScanDevices = new TScanDeviceInfo[gScanCapacity]();
    Application().CreateForm(frmShowhwInfo);
  }
  void TearDown() override { gScanState = TScanState(); }

  // Stores raw bytes percent-encoded, as the scan does.
  static void Store(int32_t index, int32_t slot, const std::string& raw)
  {
    char* dst = gScanDevices[index].Text[slot];
    // The limit passed is one below the slot size, and the text lands in the slot the form reads
    // for that device and row.
    UrlEncodeBuf(raw.data(), static_cast<int32_t>(raw.size()), dst, kScanSlotSize - 1);
  }
  // Appends one NUL byte, matching how the scan stores a string with its terminator; Value then
  // sees that NUL as a trailing blank, so "USB Root Hub" reads back as "USB Root Hub ".
  static std::string Nul(const std::string& s) { return s + std::string(1, '\0'); }

  std::string Value(int row) const
  {
    const auto& subs = frmShowhwInfo->ScanDriverhwInfoListView->Item(row)->SubItems();
    return subs.empty() ? std::string("<none>") : subs[0];
  }

  nogui::ScopedNoGui gui;
};

TEST_F(HwInfoTest, FormAndControls)
{
  TfrmShowhwInfo& f = *frmShowhwInfo;
  EXPECT_EQ(f.Width(), 860);
  EXPECT_EQ(f.Height(), 580);
  EXPECT_EQ(f.BorderStyle, bsNone);
  EXPECT_EQ(f.Position, poMainFormCenter);
  struct Place {
    Control* c;
    int l, t, w, h;
  };
  // Each entry is a control's expected left, top, width and height, checked one by one under the
  // control's name.
  const Place places[] = {{f.Image1, 0, 0, 860, 580},
                          {f.hwNameTitleLab, 12, 12, 830, 31},
                          {f.ScanDriverhwInfoListView, 6, 56, 843, 485},
                          {f.CloseImg, 358, 547, 105, 26},
                          {f.CloseLab, 393, 552, 33, 17}};
  for (const auto& p : places) {
    SCOPED_TRACE(p.c->Name);
    EXPECT_EQ(p.c->Left(), p.l);
    EXPECT_EQ(p.c->Top(), p.t);
    EXPECT_EQ(p.c->Width(), p.w);
    EXPECT_EQ(p.c->Height(), p.h);
  }
  EXPECT_TRUE(f.Image1->Stretch);
  EXPECT_EQ(f.hwNameTitleLab->Font().Color, clWhite);
  EXPECT_EQ(f.hwNameTitleLab->Font().Height, 16);
  EXPECT_TRUE(f.hwNameTitleLab->Font().Bold);
  ASSERT_EQ(f.ScanDriverhwInfoListView->Columns().size(), 2u);
  EXPECT_EQ(f.ScanDriverhwInfoListView->Columns()[0].Caption, "Items");
  EXPECT_EQ(f.ScanDriverhwInfoListView->Columns()[0].Width, 200);
  EXPECT_EQ(f.ScanDriverhwInfoListView->Columns()[1].Caption, "Value");
  EXPECT_EQ(f.ScanDriverhwInfoListView->Columns()[1].Width, 560);
  EXPECT_TRUE(f.ScanDriverhwInfoListView->ReadOnly);
  EXPECT_TRUE(f.ScanDriverhwInfoListView->RowSelect);
  EXPECT_EQ(f.CloseLab->Caption(), "Close");
}

TEST_F(HwInfoTest, ThirtyFiveRowsInSlotOrderEmptyOnesIncluded)
{
  Store(0, kSlotDeviceDesc, Nul("USB Root Hub"));
  Store(0, kSlotBackupInfFileName, Nul("C:\\Windows\\INF\\usb.inf"));
  // Slot numbers double as row numbers: kSlotDeviceDesc is row 7, the "SPDRP_DEVICEDESC" row, and
  // later tests index Value directly by slot constant.
  frmShowhwInfo->ShowhwInfo(0);
  ListView* lv = frmShowhwInfo->ScanDriverhwInfoListView;
  ASSERT_EQ(lv->Count(), 35);
  const char* captions[] = {"SPDRP_ADDRESS", "SPDRP_BUSNUMBER", "SPDRP_BUSTYPEGUID", "SPDRP_CLASS",
                            "SPDRP_CLASSGUID", "SPDRP_COMPATIBLEIDS", "SPDRP_DEVICE_POWER_DATA", "SPDRP_DEVICEDESC",
                            "SPDRP_DEVTYPE", "SPDRP_DRIVER", "SPDRP_ENUMERATOR_NAME", "SPDRP_EXCLUSIVE",
                            "SPDRP_FRIENDLYNAME", "SPDRP_HARDWAREID", "SPDRP_INSTALL_STATE",
                            "SPDRP_LOCATION_INFORMATION", "SPDRP_LOCATION_PATHS", "SPDRP_LOWERFILTERS", "SPDRP_MFG",
                            "SPDRP_PHYSICAL_DEVICE_OBJECT_NAME", "SPDRP_SECURITY_SDS", "SPDRP_SERVICE",
                            "SPDRP_UI_NUMBER_DESC_FORMAT", "SPDRP_UPPERFILTERS", "SPDRP_CAPABILITIES",
                            "ClassGuidName", "DriverInf_SectionName", "DriverInf_InfFileName",
                            "DriverInf_DrvDescription", "DriverInf_Description", "DriverInf_MfgName",
                            "DriverInf_ProviderName", "DriverInf_DriverDate", "DriverInf_DriverVersion",
                            "DriverInf_DriverBackInfPath"};
  for (int i = 0; i < 35; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lv->Item(i)->Caption(), captions[i]);
    // Every one of the 35 rows must carry exactly one value cell, including rows whose slot was
    // never written.
    ASSERT_EQ(lv->Item(i)->SubItems().size(), 1u);
  }
  EXPECT_EQ(Value(7), "USB Root Hub ");
  EXPECT_EQ(Value(0), "");
  EXPECT_EQ(Value(34), "");
  // The second copy of the INF name is not shown anywhere.
  for (int i = 0; i < 35; ++i) EXPECT_EQ(Value(i).find("usb.inf"), std::string::npos);
}

TEST_F(HwInfoTest, StoredNulsShowAsBlanks)
{
  // Multi-strings keep every NUL; raw bytes have theirs encoded too.
  Store(0, kSlotHardwareId, "USB\\VID_1234&PID_0001" + std::string(1, '\0') + "USB\\VID_1234" + std::string(2, '\0'));
  // An ID string plus its NUL, followed by the list's closing NUL, gives two trailing blanks.
  Store(0, kSlotCompatibleIds, Nul("USB\\Class_09") + std::string(1, '\0'));
  // Five raw bytes with three NULs in the middle show as the first byte, three blanks, then 'A'.
  Store(0, kSlotDevicePowerData, std::string("\x01\x00\x00\x00\x41", 5));
  // Written with strcpy, not encoded, so the stored text is shown exactly as it stands.
  std::strcpy(gScanDevices[0].Text[kSlotInstallState], "0");
  std::strcpy(gScanDevices[0].Text[kSlotCapabilities], "100");
  frmShowhwInfo->ShowhwInfo(0);
  EXPECT_EQ(Value(kSlotHardwareId), "USB\\VID_1234&PID_0001 USB\\VID_1234  ");
  EXPECT_EQ(Value(kSlotCompatibleIds), "USB\\Class_09  ");
  EXPECT_EQ(Value(kSlotDevicePowerData), std::string("\x01   A"));
  EXPECT_EQ(Value(kSlotInstallState), "0");
  EXPECT_EQ(Value(kSlotCapabilities), "100");
}

TEST_F(HwInfoTest, TitleIsTheFriendlyNameOrTheDescriptionOrEmpty)
{
  Store(0, kSlotFriendlyName, Nul("Intel(R) Ethernet"));
  Store(0, kSlotDeviceDesc, Nul("Ethernet Controller"));
  Store(1, kSlotDeviceDesc, Nul("Ethernet Controller"));
  // The title shows no trailing blank for the stored NUL, unlike the value rows.
  frmShowhwInfo->ShowhwInfo(0);
  EXPECT_EQ(frmShowhwInfo->hwNameTitleLab->Caption(), "Intel(R) Ethernet");
  frmShowhwInfo->ShowhwInfo(1);
  EXPECT_EQ(frmShowhwInfo->hwNameTitleLab->Caption(), "Ethernet Controller");
  // Device 2 has neither a friendly name nor a description, so the title falls back to empty.
  frmShowhwInfo->ShowhwInfo(2);
  EXPECT_EQ(frmShowhwInfo->hwNameTitleLab->Caption(), "");
}

TEST_F(HwInfoTest, ASecondDeviceReplacesEveryRow)
{
  Store(0, kSlotMfg, Nul("Maker A"));
  Store(0, kSlotService, Nul("svcA"));
  Store(1, kSlotMfg, Nul("Maker B"));
  frmShowhwInfo->ShowhwInfo(0);
  // Showing device 1 after device 0 must clear the old rows: the service slot filled only for
  // device 0 reads back empty, and the row count stays 35.
  frmShowhwInfo->ShowhwInfo(1);
  ASSERT_EQ(frmShowhwInfo->ScanDriverhwInfoListView->Count(), 35);
  EXPECT_EQ(Value(kSlotMfg), "Maker B ");
  EXPECT_EQ(Value(kSlotService), "");
}

TEST_F(HwInfoTest, CloseEndsTheModalShowFromPictureOrLabel)
{
  // Runs once clicking the picture and once clicking the label, since both must close the form.
  for (bool label : {false, true}) {
    SCOPED_TRACE(label);
    gui->OnModal = [label](Form&) {
      Control* c = label ? static_cast<Control*>(frmShowhwInfo->CloseLab) : frmShowhwInfo->CloseImg;
      c->Click();
    };
    int clicked = -1;
    auto prior = gui->OnModal;
    // Wraps the click handler so the form's ModalResult is read right after the click, while the
    // modal show is still running.
    gui->OnModal = [&](Form& form) {
      prior(form);
      clicked = form.ModalResult;
    };
    frmShowhwInfo->ShowhwInfo(0);
    frmShowhwInfo->ShowModal();
    EXPECT_EQ(clicked, mrCancel);  // set by the close, not by the backend's fallback
    // After the close the form must also be hidden.
    EXPECT_FALSE(frmShowhwInfo->Visible());
  }
}

}  // namespace
}  // namespace qv

/*
 * A borderless dialog, centred on the main window, that lists one scanned device's stored
 * properties as caption/value rows under a title naming the device. ShowhwInfo fills it from
 * gScanDevices, passing each slot through AddInfoItem, which turns stored "%00" into blanks and
 * percent-decodes the rest. The Close button picture and its label both close the form.
 */
#include "forms/frmshowhwinfo.h"

#include <cstring>

#include "core/devicescan.h"
#include "core/strtools.h"
#include "core/systools.h"
#include "ui/artwork.h"

namespace qv {

using namespace ui;

TfrmShowhwInfo* frmShowhwInfo = nullptr;

namespace {

// Slots 0 to 34 are shown; the second copy of the INF name is not.
constexpr int32_t kShownSlots = 35;
// Holds one value after the "%00" replacement; the last byte stays zero as a terminator.
constexpr int32_t kValueBufferSize = 2048;

}  // namespace

TfrmShowhwInfo::TfrmShowhwInfo()
{
  Name = "frmShowhwInfo";
  BorderStyle = bsNone;
  Position = poMainFormCenter;
  SetClientSize(860, 580);

  Image1 = new Image(this);
  Image1->Name = "Image1";
  Image1->SetBounds(0, 0, 860, 580);
  Image1->SetPicture(art::Picture(art::kDialogBackground, 65, 34));
  Image1->Stretch = true;
  Image1->SetAlign(alClient);
  Image1->SetParent(this);

  hwNameTitleLab = new Label(this);
  hwNameTitleLab->Name = "hwNameTitleLab";
  hwNameTitleLab->SetAutoSize(false);
  hwNameTitleLab->SetBounds(12, 12, 830, 31);
  hwNameTitleLab->SetFont(TFont{clWhite, 16, true, false, std::string()});
  hwNameTitleLab->SetParent(this);

  ScanDriverhwInfoListView = new ListView(this);
  ScanDriverhwInfoListView->Name = "ScanDriverhwInfoListView";
  ScanDriverhwInfoListView->SetBounds(6, 56, 843, 485);
  ScanDriverhwInfoListView->ViewStyle = vsReport;
  ScanDriverhwInfoListView->ReadOnly = true;
  ScanDriverhwInfoListView->RowSelect = true;
  ScanDriverhwInfoListView->AddColumn("Items", 200);
  ScanDriverhwInfoListView->AddColumn("Value", 560);
  ScanDriverhwInfoListView->SetParent(this);

  CloseImg = new Image(this);
  CloseImg->Name = "CloseImg";
  CloseImg->SetBounds(358, 547, 105, 26);
  CloseImg->SetPicture(art::Picture(art::kActionButton, 105, 26));
  CloseImg->Cursor = crHandPoint;
  // The label sits over the button picture, so both get the same handler; a click on either closes
  // the form.
  CloseImg->OnClick = [this](Control* s) { CloseImgClick(s); };
  CloseImg->SetParent(this);

  CloseLab = new Label(this);
  CloseLab->Name = "CloseLab";
  CloseLab->SetAutoSize(false);
  CloseLab->SetBounds(393, 552, 33, 17);
  CloseLab->SetCaption("Close");
  CloseLab->SetFontColor(clWhite);
  CloseLab->Cursor = crHandPoint;
  CloseLab->OnClick = [this](Control* s) { CloseImgClick(s); };
  CloseLab->SetParent(this);
}

void TfrmShowhwInfo::AddInfoItem(const std::string& caption, const std::string& value)
{
  // The NULs a value was stored with show as blanks.
  char buffer[kValueBufferSize] = {};
  // The capacity is one less than the buffer, so the zero-filled last byte always ends the string
  // and at most 2,047 bytes reach UrlDecodeStr.
  ReplaceInBuf(value.data(), static_cast<int32_t>(value.size()), "%00", " ", buffer, kValueBufferSize - 1,
               kMatchNoCase);
  TListItem* item = ScanDriverhwInfoListView->AddItem();
  item->SetCaption(caption);
  item->AddSubItem(UrlDecodeStr(buffer));
}

void TfrmShowhwInfo::ShowhwInfo(int32_t index)
{
  // index must name a record of gScanDevices; no range is checked here.
  const TScanDeviceInfo& record = gScanDevices[index];
  // Clearing and refilling inside one update lets the list redraw once, not once per row.
  ScanDriverhwInfoListView->BeginUpdate();
  ScanDriverhwInfoListView->Clear();
  for (int32_t slot = 0; slot < kShownSlots; ++slot) {
    // strnlen stops at kScanSlotSize, so a slot filled to its end without a NUL is still read
    // within bounds.
    AddInfoItem(kScanSlotNames[slot], std::string(record.Text[slot], strnlen(record.Text[slot], kScanSlotSize)));
  }
  ScanDriverhwInfoListView->EndUpdate();
  // The friendly name when the scan stored one, otherwise the device description.
  const char* title = record.Text[kSlotFriendlyName][0] ? record.Text[kSlotFriendlyName] : record.Text[kSlotDeviceDesc];
  hwNameTitleLab->SetCaption(UrlDecodeStr(std::string(title, strnlen(title, kScanSlotSize))));
}

void TfrmShowhwInfo::CloseImgClick(Control*)
{
  Close();
}

}  // namespace qv

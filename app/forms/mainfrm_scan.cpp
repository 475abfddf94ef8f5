// The window side of the device scan: the installation page with the scan
// list and its bar, the class image list and icon cache, the help page's
// device rows, the result groups with their links, and the box shown when a
// driver has been installed.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/devicescan.h"
#include "core/scangroups.h"
#include "core/systools.h"
#include "forms/frmshowhwinfo.h"
#include "forms/mainfrm.h"
#include "forms/selectdriverpackfrm.h"
#include "ui/artwork.h"

namespace qv {

using namespace ui;

namespace {

// Orange (red 255, green 128, blue 0) as a COLORREF.
constexpr TColor kDeviceNameColor = 0x000080FF;
// The page colour of the artwork, behind the group panels.
constexpr TColor kResultBackColor = 0x00FBF8F4;
// Shared by the frame and the fill, which sit at the same spot; DeviceScanned scales only the
// fill's width.
constexpr int kProgressBarWidth = 473;
constexpr int kProgressBarHeight = 20;

std::string SlotText(const TScanDeviceInfo& record, int32_t slot)
{
  // A slot is a fixed array of kScanSlotSize chars; strnlen stops at the slot's end when no
  // terminating zero appears before it.
  return std::string(record.Text[slot], strnlen(record.Text[slot], kScanSlotSize));
}

// The device's display name: its friendly name, or its description.
std::string DisplayName(const TScanDeviceInfo& record)
{
  // A friendly name whose first char is zero counts as absent.
  int32_t slot = record.Text[kSlotFriendlyName][0] ? kSlotFriendlyName : kSlotDeviceDesc;
  return UrlDecodeStr(SlotText(record, slot));
}

// Labels are made without an owner, so FreeScanResultShowInfo deletes them itself. The height of
// 17 fits the 20-pixel row pitch of ShowScanResultInPanle.
Label* RowLabel(Control* parent, int left, int top, int width, const std::string& caption, TColor color)
{
  auto* l = new Label();
  l->SetAutoSize(false);
  l->SetBounds(left, top, width, 17);
  l->SetCaption(caption);
  l->SetFontColor(color);
  l->SetParent(parent);
  return l;
}

// The record index after the last "_" of a link's name; 0 without digits.
int32_t LinkRecordIndex(const std::string& name)
{
  // "NewScanResultDLDriver_42" gives 42 and "x_12a3" gives 12, because the first non-digit ends
  // the number; a name with no "_" gives 0.
  size_t sep = name.rfind('_');
  std::string digits = sep == std::string::npos ? std::string() : name.substr(sep + 1);
  int64_t index = 0;
  for (char ch : digits) {
    // The bound stops growth before index is multiplied past 0x7FFFFFFF / 10.
    if (ch < '0' || ch > '9' || index > 0x7FFFFFFF / 10) break;
    index = index * 10 + (ch - '0');
  }
  return static_cast<int32_t>(index);
}

// The scan reports to the main window through this.
class WindowScanObserver final : public ScanObserver {
 public:
  // Made on ScanDriver's stack, so the reference is used only while that call runs.
  explicit WindowScanObserver(TMainFrm& frm) : frm_(frm) {}
  void OnScanStart() override { frm_.ScanStarted(); }
  void OnTableReady(int32_t capacity) override { frm_.ScanTableReady(capacity); }
  // Lets the window handle messages during the scan; this is why ScanDriver and the page buttons
  // check gScanning.
  void ProcessMessages() override { Application().ProcessMessages(); }
  uint32_t AddClassIcon(platform::IconHandle icon) override { return frm_.AddClassIcon(icon); }
  // The record argument is unused; DeviceScanned reads gScanDevices[index] itself.
  void OnDeviceScanned(int32_t index, const TScanDeviceInfo&) override { frm_.DeviceScanned(index); }
  void OnScanEnd() override { frm_.ScanEnded(); }

 private:
  TMainFrm& frm_;
};

}  // namespace

// --- The installation page ----------------------------------------------------

void TMainFrm::MakeInstallPage()
{
  // Each picture is sized to its own artwork's width and height.
  auto picture = [this](Control* parent, const char* name, int left, int top, const TPicture& pic) {
    auto* img = new Image(this);
    img->Name = name;
    img->SetBounds(left, top, pic.Width, pic.Height);
    img->SetPicture(pic);
    img->SetParent(parent);
    return img;
  };

  // Scanning: the devices found so far, newest first, and the bar.
  ScanBackImg = picture(ScaningPanel, "ScanBackImg", 0, 0, art::Picture(art::kPageBackground, 601, 472));
  ScanBackImg->SetAlign(alClient);
  ScaningTitleImg = picture(ScaningPanel, "ScaningTitleImg", 14, 13,
                            art::Picture(art::kPageTitle, 260, 27, art::kNormal, "Scanning Devices"));
  // DeviceScanned inserts at position 0, so the newest device is listed first.
  ScaningListView = new ListView(this);
  ScaningListView->Name = "ScaningListView";
  ScaningListView->SetBounds(14, 52, 573, 360);
  ScaningListView->ViewStyle = vsReport;
  ScaningListView->ReadOnly = true;
  ScaningListView->RowSelect = true;
  ScaningListView->AddColumn("Device Name", 540);
  ScaningListView->SetParent(ScaningPanel);
  ScaningProsBarMaxIme = picture(ScaningPanel, "ScaningProsBarMaxIme", 64, 428,
                                 art::Picture(art::kProgressFrame, kProgressBarWidth, kProgressBarHeight));
  ScaningProsBarIme = picture(ScaningPanel, "ScaningProsBarIme", 64, 428,
                              art::Picture(art::kProgressFill, kProgressBarWidth, kProgressBarHeight));
  ScaningProsBarIme->Stretch = true;
  // The fill starts empty; DeviceScanned widens it as gScanDone rises.
  ScaningProsBarIme->SetWidth(0);

  // Result: the group panels in a borderless scroll box.
  ResultBackImg = picture(ShowScanResultPanel, "ResultBackImg", 0, 0, art::Picture(art::kPageBackground, 601, 472));
  ResultBackImg->SetAlign(alClient);
  ResultTitleImg = picture(ShowScanResultPanel, "ResultTitleImg", 14, 13,
                           art::Picture(art::kPageTitle, 260, 27, art::kNormal, "Scan Result"));
  SeanResultDiv = new ScrollBox(this);
  SeanResultDiv->Name = "SeanResultDiv";
  SeanResultDiv->SetBounds(6, 48, 589, 416);
  SeanResultDiv->SetColor(kResultBackColor);
  SeanResultDiv->SetParent(ShowScanResultPanel);

  // Both stay hidden until ScanStarted.
  ScaningPanel->SetVisible(false);
  ShowScanResultPanel->SetVisible(false);
}

// --- Start-up steps -------------------------------------------------------------

void TMainFrm::ResetScanState()
{
  gScanState = TScanState();
}

void TMainFrm::SetupClassImageList()
{
  // One list serves the scan list and both tree views, so an index from AddClassIcon means the
  // same icon in all three.
  gClassImageList = new ImageList();
  ScaningListView->SmallImages = gClassImageList;
  UninstallDeviceTreeView->Images = gClassImageList;
  BackDriverTreeView->Images = gClassImageList;
}

void TMainFrm::SetupClassIconCache()
{
  for (auto& entry : gClassIconCache) entry = TClassIconCacheEntry();
}

void TMainFrm::ResetScanProgress()
{
  ScaningProsBarIme->SetWidth(0);
  gScanDone = 0;
  gScanTotal = 0;
}

bool TMainFrm::Scanning() const
{
  return gScanning != 0;
}

bool TMainFrm::ScanDevicesMade() const
{
  // A non-null table means a scan has run; LeftButtomClick uses this to scan on a page's first
  // visit.
  return gScanDevices != nullptr;
}

bool TMainFrm::HelpDeviceRowsMade() const
{
  return gHelpDeviceRows != nullptr;
}

// --- The scan -------------------------------------------------------------------

void TMainFrm::ScanDriver(Control*)
{
  // A click let through by ProcessMessages during a scan must not start a second scan.
  if (gScanning) return;
  WindowScanObserver observer(*this);
  ::qv::ScanDriver(gScanState, observer, gSetupGetInfDriverStoreLocationA);
}

void TMainFrm::ScanStarted()
{
  ScaningPanel->SetVisible(true);
  ShowScanResultPanel->SetVisible(false);
  ScaningListView->Clear();
  ScaningProsBarIme->SetWidth(0);
}

void TMainFrm::ScanTableReady(int32_t capacity)
{
  // Rows are made at the first table only and reused by later scans.
  if (!gHelpDeviceRows) {
    // One row per record, for the whole run; the window owns the panels so
    // they are freed with it whether or not the help page ever takes them.
    THelpDeviceRow** tail = &gHelpDeviceRows;
    for (int32_t i = 0; i < capacity; ++i) {
      auto* row = new THelpDeviceRow();
      row->Panel = new Panel(this);
      row->Panel->SetVisible(false);
      row->Panel->SetHeight(23);
      // The bottom docking and the SendToBack in ShowScanResultInHelpScrollBox together set the
      // order of shown rows.
      row->Panel->SetAlign(alBottom);
      row->Panel->SetParent(HelpDeviceScrollBox);
      row->Icon = new Image();
      row->Icon->SetAutoSize(false);
      row->Icon->SetBounds(3, 3, 16, 16);
      row->Icon->SetParent(row->Panel);
      row->CheckBox = new CheckBox();
      row->CheckBox->SetAutoSize(false);
      row->CheckBox->SetBounds(26, 2, 580, 19);
      row->CheckBox->SetParent(row->Panel);
      *tail = row;
      tail = &row->Next;
    }
  }
  // Every scan hides and unticks all rows, so the help page starts empty for the new groups.
  for (THelpDeviceRow* row = gHelpDeviceRows; row; row = row->Next) {
    row->Panel->SetVisible(false);
    row->CheckBox->SetChecked(false);
  }
}

uint32_t TMainFrm::AddClassIcon(uintptr_t icon)
{
  int index = gClassImageList ? gClassImageList->AddIcon(icon) : -1;
  // When no list exists or AddIcon returns a negative index, 0 is returned and the icon at index 0
  // is shown.
  return index < 0 ? 0 : static_cast<uint32_t>(index);
}

void TMainFrm::DeviceScanned(int32_t index)
{
  const TScanDeviceInfo& record = gScanDevices[index];
  TListItem* item = ScaningListView->InsertItem(0);
  item->SetCaption(DisplayName(record));
  item->SetImageIndex(static_cast<int>(record.ClassImageIndex));
  // A zero total would divide by zero. The product is taken in 64 bits: width 473, 50 of 200 done
  // gives 118.
  if (gScanTotal > 0) {
    ScaningProsBarIme->SetWidth(static_cast<int>(static_cast<int64_t>(ScaningProsBarMaxIme->Width()) * gScanDone /
                                                 gScanTotal));
  }
}

void TMainFrm::ScanEnded()
{
  // Old views are cleared before the groups are rebuilt, and only then is the result panel shown.
  ClearPageViewsForScan();
  CreateScanResultShowInfo();
  ScaningPanel->SetVisible(false);
  ShowScanResultPanel->SetVisible(true);
}

// --- Result groups ----------------------------------------------------------------

void TMainFrm::CreateScanResultShowInfo()
{
  // Freed first so a rescan does not stack new panels under the old ones.
  FreeScanResultShowInfo();
  for (const TScanGroup& group : BuildScanResultGroups(gScanState)) {
    // Each group feeds all four views in the same order, so they list the devices alike.
    ShowScanResultInPanle(group.Indexes, group.Title);
    ShowScanResultInUninstallTreeView(group.Indexes, group.Title);
    ShowScanResultInHelpScrollBox(group.Indexes, group.Title);
    ShowScanResultInBakcUpTreeView(group.Indexes, group.Title);
  }
}

void TMainFrm::ShowScanResultInPanle(const TStringList& List, const std::string& Title)
{
  // Walks to the list's end so that each group appends its rows after earlier groups.
  TScanResultRow** tail = &gScanResultRows;
  while (*tail) tail = &(*tail)->Next;
  Panel* panel = nullptr;
  for (size_t k = 0; k < List.size(); ++k) {
    // Entries are decimal record indexes; std::stol throws on one that is not a number.
    const int32_t index = static_cast<int32_t>(std::stol(List[k]));
    // top uses k, the position in List, so a skipped entry leaves its 20-pixel slot empty.
    if (index < 0 || index >= gScanCapacity) continue;
    const TScanDeviceInfo& record = gScanDevices[index];
    auto* row = new TScanResultRow();
    // Only the first valid record's row holds the panel and the group header; the header pointers
    // of later rows are never set.
    if (!panel) {
      panel = new Panel();
      panel->SetAutoSize(true);
      panel->SetColor(clWhite);
      panel->BevelOuter = bvRaised;
      panel->SetHeight(60);
      panel->SetAlign(alBottom);
      panel->SetParent(SeanResultDiv);
      // Of the panels docked to the bottom, the one made last lies lowest.
      panel->SendToBack();
      row->GroupPanel = panel;
      row->GroupIcon = new Image();
      row->GroupIcon->SetAutoSize(false);
      row->GroupIcon->SetBounds(6, 3, 16, 16);
      row->GroupIcon->SetPicture(gClassImageList ? gClassImageList->PictureOf(static_cast<int>(record.ClassImageIndex))
                                                 : TPicture());
      row->GroupIcon->SetParent(panel);
      row->GroupLine = new Image();
      row->GroupLine->SetAutoSize(false);
      row->GroupLine->SetBounds(30, 3, 550, 24);
      row->GroupLine->Transparent = true;
      row->GroupLine->Stretch = true;
      row->GroupLine->SetPicture(ImageList1->PictureOf(0));
      row->GroupLine->SetParent(panel);
      // A class group is titled by the name it was grouped under.
      std::string title = UrlDecodeStr(Title.empty() ? StoredClassGroupName(record) : Title);
      row->GroupTitle = RowLabel(panel, 40, 6, 550, title, clHotLight);
      row->GroupTitle->SetFontStyle(true, false);
    }
    // k 0 gives 37 and k 2 gives 77, so the panel's height becomes 100.
    const int top = 37 + 20 * static_cast<int>(k);
    row->NameLabel = RowLabel(panel, 6, top, 400, DisplayName(record), kDeviceNameColor);
    row->DetailsLabel = RowLabel(panel, 432, top, 50, "Details", clHotLight);
    // The record index rides in the name; LinkRecordIndex reads it back on click.
    row->DetailsLabel->Name = "NewScanResultShowInfo_" + std::to_string(index);
    row->DetailsLabel->Cursor = crHandPoint;
    row->DetailsLabel->OnClick = [this](Control* s) { ShowScanResulthwInfo(s); };
    row->DownloadLabel = RowLabel(panel, 494, top, 61, "Download", clHotLight);
    row->DownloadLabel->SetFontStyle(false, true);
    row->DownloadLabel->Name = "NewScanResultDLDriver_" + std::to_string(index);
    row->DownloadLabel->Cursor = crHandPoint;
    row->DownloadLabel->OnClick = [this](Control* s) { DownloadScanResulthwInfo(s); };
    // The panel's height follows its rows.
    panel->SetHeight(top + 17 + 6);
    *tail = row;
    // Rows are appended in List order.
    tail = &row->Next;
  }
}

void TMainFrm::FreeScanResultShowInfo()
{
  // The labels of a group's later rows sit on the panel its first row holds:
  // free every other control first, then the panels, so each goes once.
  for (TScanResultRow* row = gScanResultRows; row; row = row->Next) {
    // Header pointers that were never set hold null here, and deleting null does nothing.
    delete row->NameLabel;
    delete row->DetailsLabel;
    delete row->DownloadLabel;
    delete row->GroupIcon;
    delete row->GroupLine;
    delete row->GroupTitle;
  }
  while (gScanResultRows) {
    TScanResultRow* row = gScanResultRows;
    gScanResultRows = row->Next;
    delete row->GroupPanel;
    delete row;
  }
}

void TMainFrm::ShowScanResulthwInfo(Control* Sender)
{
  // A name with no digits gives index 0.
  int32_t index = LinkRecordIndex(Sender->Name);
  if (!frmShowhwInfo) return;
  frmShowhwInfo->ShowhwInfo(index);
  frmShowhwInfo->ShowModal();
}

void TMainFrm::DownloadScanResulthwInfo(Control* Sender)
{
  int32_t index = LinkRecordIndex(Sender->Name);
  if (!SelectDriverPackFrm) return;
  SelectDriverPackFrm->PrepareForDevice(index);
  SelectDriverPackFrm->ShowModal();
}

// Reached through PostDriverInstalled, which mainfrm_download.cpp sets to post WM_DRIVERINSTALLED
// to this window.
void TMainFrm::WMDriverInstalled(uintptr_t, intptr_t)
{
  Application().ShowMessageBox("Driver installation successful. Please restart your computer.", "Successful",
                               MB_OK_ | MB_ICONINFORMATION_);
}

void TMainFrm::ReleaseScanViews()
{
  FreeScanResultShowInfo();
  while (gHelpDeviceRows) {
    THelpDeviceRow* row = gHelpDeviceRows;
    gHelpDeviceRows = row->Next;
    delete row->Panel;  // its icon and check box go with it
    delete row;
  }
  // The list view is detached only while it still points at gClassImageList, before that list is
  // deleted.
  if (ScaningListView && ScaningListView->SmallImages == gClassImageList) ScaningListView->SmallImages = nullptr;
  delete gClassImageList;
  gClassImageList = nullptr;
}

}  // namespace qv

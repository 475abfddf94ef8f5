// The uninstall page: the device tree grouped as on the installation page,
// the clicked device's properties and service values, and the two buttons
// that remove the device (and its service) with the report that slides up.
// Also empties the uninstall and backup views before a scan refills them.
#include <string>
#include <vector>

#include "core/backup.h"
#include "core/devicetree.h"
#include "core/uninstall.h"
#include "forms/mainfrm.h"
#include "platform/process.h"
#include "ui/artwork.h"

namespace qv {

using namespace ui;

namespace {

// The record index the hidden edit holds, or -1.
int32_t EditRecordIndex(const std::string& text)
{
  if (text.empty() || text.size() > 9) return -1;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The list's rows as the report reads them (the image is the row's class).
std::vector<TUninstallRow> ListedRows(const ListView& list)
{
  std::vector<TUninstallRow> rows;
  for (int i = 0; i < list.Count(); ++i) {
    const TListItem* item = list.Item(i);
    const std::string value = item->SubItems().empty() ? std::string() : item->SubItems()[0];
    rows.push_back({item->Caption(), value, item->ImageIndex() > 0 ? item->ImageIndex() : kRowImageNone});
  }
  return rows;
}

}  // namespace

// Appends one group's nodes to a page's device tree: every device, or on the
// backup page only those whose driver package can be backed up. Nodes are
// only appended, so a new node's absolute index is the count minus 1.
void TMainFrm::FillDeviceTree(TreeView* tree, const TStringList& List, const std::string& Title, bool backupTree)
{
  tree->BeginUpdate();
  FillDeviceTreeGroup(List, Title, backupTree ? TreeDeviceFilter(QualifiesForBackup) : TreeDeviceFilter(),
                      backupTree ? &TScanDeviceInfo::BackupNodeIndex : &TScanDeviceInfo::UninstallNodeIndex,
                      [tree](int32_t parent, const std::string& text, int32_t image) {
                        TTreeNode* node = tree->Items().AddChild(parent < 0 ? nullptr : tree->Items().Item(parent), text);
                        node->SetImageIndex(image);
                        node->SetSelectedIndex(image);
                        return tree->Items().Count() - 1;
                      });
  tree->EndUpdate();
}

// A picture of a page that sizes itself to its image.
Image* TMainFrm::PagePicture(Panel* page, const char* name, int left, int top, const TPicture& picture, bool visible)
{
  auto* img = new Image(this);
  img->Name = name;
  img->SetBounds(left, top, picture.Width, picture.Height);
  img->SetPicture(picture);
  img->SetAutoSize(true);
  img->SetVisible(visible);
  img->SetParent(page);
  return img;
}

// A read-only device tree with buttons, lines and tips; its images are the
// class icons, assigned once they exist.
TreeView* TMainFrm::MakeDeviceTree(Panel* page, const char* name, int left, int top, int width, int height)
{
  auto* tree = new TreeView(this);
  tree->Name = name;
  tree->SetBounds(left, top, width, height);
  tree->ReadOnly = true;
  tree->ShowButtons = true;
  tree->ShowLines = true;
  tree->ShowRoot = true;
  tree->HideSelection = true;
  tree->ToolTips = true;
  tree->SetParent(page);
  return tree;
}

void TMainFrm::MakeUninstallPage()
{
  UninstallPanel->SetColor(clWhite);
  auto picture = [this](const char* name, int left, int top, const TPicture& pic, bool visible) {
    return PagePicture(UninstallPanel, name, left, top, pic, visible);
  };

  Image16 = picture("Image16", 0, 0, art::Picture(art::kPageBackground, 601, 472), true);
  Image16->SetAutoSize(false);
  Image16->SetAlign(alClient);
  Image16->Transparent = true;

  UninstallDeviceTreeView = MakeDeviceTree(UninstallPanel, "UninstallDeviceTreeView", 8, 8, 290, 420);
  UninstallDeviceTreeView->OnClick = [this](Control* s) { UninstallDeviceTreeViewClick(s); };

  UninstallDriverListView = new ListView(this);
  UninstallDriverListView->Name = "UninstallDriverListView";
  UninstallDriverListView->SetBounds(306, 8, 290, 420);
  UninstallDriverListView->ViewStyle = vsReport;
  UninstallDriverListView->ReadOnly = true;
  UninstallDriverListView->RowSelect = true;
  UninstallDriverListView->AddColumn("Item", 110);
  UninstallDriverListView->AddColumn("Value", 180);
  UninstallDriverListView->SmallImages = ImageList1;
  UninstallDriverListView->OnClick = [this](Control* s) { UninstallDriverListViewClick(s); };
  UninstallDriverListView->SetParent(UninstallPanel);

  UninstallDriverIdEdit = new Edit(this);
  UninstallDriverIdEdit->Name = "UninstallDriverIdEdit";
  UninstallDriverIdEdit->SetBounds(280, 442, 50, 23);
  UninstallDriverIdEdit->ReadOnly = true;
  UninstallDriverIdEdit->SetVisible(false);
  UninstallDriverIdEdit->SetParent(UninstallPanel);

  auto uninstall = [this](Control* s) { UninstallDriverAndDelSer(s); };
  UninstallDriverImg1 = picture("UninstallDriverImg1", 43, 440, art::Picture(art::kGreyButton, 230, 25, art::kNormal, "Uninstall Driver"), true);
  UninstallDriverImg2 = picture("UninstallDriverImg2", 43, 440, art::Picture(art::kGreyButton, 230, 25, art::kHover, "Uninstall Driver"), false);
  AddPicturePair(UninstallDriverImg1, UninstallDriverImg2, uninstall);
  CmpUninstallDriverImg1 = picture("CmpUninstallDriverImg1", 330, 440,
                                   art::Picture(art::kGreyButton, 230, 25, art::kNormal, "Complete Uninstallation"), true);
  CmpUninstallDriverImg2 = picture("CmpUninstallDriverImg2", 330, 440,
                                   art::Picture(art::kGreyButton, 230, 25, art::kHover, "Complete Uninstallation"), false);
  AddPicturePair(CmpUninstallDriverImg1, CmpUninstallDriverImg2, uninstall);

  // Made last, so it lies over the views and buttons it slides across.
  UninDelDriverInfoMemo = new Memo(this);
  UninDelDriverInfoMemo->Name = "UninDelDriverInfoMemo";
  UninDelDriverInfoMemo->SetBounds(1, 470, 600, 197);
  UninDelDriverInfoMemo->ReadOnly = true;
  UninDelDriverInfoMemo->WordWrap = false;
  UninDelDriverInfoMemo->ScrollBars = ssAutoBoth;
  UninDelDriverInfoMemo->SetVisible(false);
  UninDelDriverInfoMemo->SetParent(UninstallPanel);
}

void TMainFrm::ClearPageViewsForScan()
{
  UninstallDriverListView->Clear();
  UninstallDeviceTreeView->Items().Clear();
  BackDriverTreeView->Items().Clear();
  UninstallDriverIdEdit->SetText("");
}

void TMainFrm::ShowScanResultInUninstallTreeView(const TStringList& List, const std::string& Title)
{
  FillDeviceTree(UninstallDeviceTreeView, List, Title, false);
}

void TMainFrm::UninstallDeviceTreeViewClick(Control*)
{
  TreeView* tree = UninstallDeviceTreeView;
  TTreeNode* node = tree->Selected();
  if (tree->Items().Count() == 0 || !node) return;
  if (UninDelDriverInfoMemo->Visible()) UninDelDriverInfoMemo->SetVisible(false);
  const int32_t nodeIndex = node->AbsoluteIndex();
  UninstallDriverListView->Clear();
  UninstallDriverIdEdit->SetText("");
  // A removed device's node stays selected while hidden; it shows nothing,
  // so the device cannot be removed a second time.
  const int32_t index = node->Visible() ? FindRecordByNode(nodeIndex, &TScanDeviceInfo::UninstallNodeIndex) : -1;
  if (index < 0) return;
  UninstallDriverIdEdit->SetText(std::to_string(index));
  UninstallDriverListView->BeginUpdate();
  for (const TUninstallRow& row : UninstallDeviceRows(gScanDevices[index])) {
    TListItem* item = UninstallDriverListView->AddItem();
    item->SetCaption(row.Caption);
    item->AddSubItem(row.Value);
    if (row.ImageIndex > 0) item->SetImageIndex(row.ImageIndex);
  }
  UninstallDriverListView->EndUpdate();
}

void TMainFrm::UninstallDriverAndDelSer(Control* Sender)
{
  TreeView* tree = UninstallDeviceTreeView;
  if (tree->Items().Count() == 0) return;
  // The list shows the device of the edit; the selection can have moved
  // since (the keyboard moves it without a click), and then the question
  // would not be about the highlighted device.
  const int32_t index = EditRecordIndex(UninstallDriverIdEdit->Text());
  TTreeNode* selected = tree->Selected();
  if (!selected || index < 0 || index >= gScanCount ||
      gScanDevices[index].UninstallNodeIndex != selected->AbsoluteIndex()) {
    ShowMessage(kUninstallSelectDeviceText);
    return;
  }
  const bool withService = Sender == CmpUninstallDriverImg2;
  if (Application().ShowMessageBox(withService ? kUninstallServiceQuestion : kUninstallDriverQuestion,
                                   kUninstallCaption, MB_YESNO_ | MB_ICONQUESTION_) == IDNO_)
    return;

  bool ok = false;
  UninstallDriver(index, ok);
  if (!ok) {
    ShowMessage(kOperationFailedText);
    return;
  }
  // The report below lets messages run, and a scan started meanwhile
  // refills the records and the list: take the rows and the service's fate
  // now, while the index still names the removed device.
  const std::vector<TUninstallRow> rows = ListedRows(*UninstallDriverListView);
  const TServiceRemoval service = withService ? RemoveDriverService(index) : TServiceRemoval::NotAsked;

  UninstallDriverIdEdit->SetText("");
  if (TTreeNode* node = tree->Items().Item(gScanDevices[index].UninstallNodeIndex)) node->SetVisible(false);
  tree->SetEnabled(false);
  UninstallDriverListView->SetEnabled(false);

  Memo* memo = UninDelDriverInfoMemo;
  memo->Lines().Clear();
  memo->SetTop(UninstallPanel->Height());
  memo->SetVisible(true);
  platform::Process& sys = platform::TheProcess();
  for (int32_t top : ReportSlideTops(UninstallPanel->Height())) {
    memo->SetTop(top);
    Application().ProcessMessages();
    sys.Sleep(kReportSlideDelayMs);
  }
  for (const TReportLine& line : UninstallReportLines(rows, service)) {
    memo->Lines().Add(line.Text);
    if (!line.Pause) continue;
    Application().ProcessMessages();
    sys.Sleep(kReportLineDelayMs);
  }

  tree->SetEnabled(true);
  UninstallDriverListView->SetEnabled(true);
  ShowMessage(kUninstallSuccessText);
}

void TMainFrm::UninstallDriverListViewClick(Control*)
{
  if (UninDelDriverInfoMemo->Visible()) UninDelDriverInfoMemo->SetVisible(false);
}

}  // namespace qv

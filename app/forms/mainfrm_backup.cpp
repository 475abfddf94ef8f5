// The backup page: the devices whose driver package can be backed up, the
// backup into the program's "driverbackup" folder, the list of backups on
// disk and the restore of one of them.
#include <initializer_list>
#include <string>
#include <vector>

#include "core/backup.h"
#include "core/devicetree.h"
#include "forms/mainfrm.h"
#include "platform/process.h"
#include "ui/artwork.h"

namespace qv {

using namespace ui;

namespace {

// Disables buttons for as long as it lives, so that they are enabled again
// however the handler ends, also by an exception.
class DisabledWhile {
 public:
  explicit DisabledWhile(std::initializer_list<Control*> controls) : controls_(controls)
  {
    // Each listed control is disabled in the order given; none may be null.
    for (Control* c : controls_) c->SetEnabled(false);
  }
  ~DisabledWhile()
  {
    for (Control* c : controls_) c->SetEnabled(true);
  }
  // Copying is forbidden so that only one object re-enables the set when it goes out of scope.
  DisabledWhile(const DisabledWhile&) = delete;
  DisabledWhile& operator=(const DisabledWhile&) = delete;

 private:
  std::vector<Control*> controls_;
};

}  // namespace

// Builds the page's background, device tree, Backup pair, restore list and Restore pair; every
// picture goes onto BackupPanel.
void TMainFrm::MakeBackupPage()
{
  auto picture = [this](const char* name, int left, int top, const TPicture& pic, bool visible) {
    return PagePicture(BackupPanel, name, left, top, pic, visible);
  };

  Image19 = picture("Image19", 0, 0, art::Picture(art::kPageBackground, 601, 472), true);
  Image19->SetAutoSize(false);
  Image19->SetAlign(alClient);

  BackDriverTreeView = MakeDeviceTree(BackupPanel, "BackDriverTreeView", 8, 8, 584, 185);

  BackupButImg1 = picture("BackupButImg1", 190, 204, art::Picture(art::kGreyButton, 228, 23, art::kNormal, "Backup"),
                          true);
  BackupButImg2 = picture("BackupButImg2", 190, 204, art::Picture(art::kGreyButton, 228, 23, art::kHover, "Backup"),
                          false);
  AddPicturePair(BackupButImg1, BackupButImg2, [this](Control* s) { BackupButImg2Click(s); });

  // Report-style list with the caption column plus three sub-item columns (HardwareID, InfFile,
  // Path); row selection gives the restore handler one whole row.
  ResListView = new ListView(this);
  ResListView->Name = "ResListView";
  ResListView->SetBounds(8, 240, 584, 185);
  ResListView->ViewStyle = vsReport;
  ResListView->ReadOnly = true;
  ResListView->RowSelect = true;
  ResListView->AddColumn("Restore Drivers", 280);
  ResListView->AddColumn("HardwareID", 150);
  ResListView->AddColumn("InfFile", 150);
  ResListView->AddColumn("Path", 180);
  ResListView->SetParent(BackupPanel);

  RestoreDriverImg1 = picture("RestoreDriverImg1", 190, 440,
                              art::Picture(art::kGreyButton, 228, 23, art::kNormal, "Restore"), true);
  RestoreDriverImg2 = picture("RestoreDriverImg2", 190, 440,
                              art::Picture(art::kGreyButton, 228, 23, art::kHover, "Restore"), false);
  AddPicturePair(RestoreDriverImg1, RestoreDriverImg2, [this](Control* s) { RestoreDriverImg2Click(s); });
}

void TMainFrm::ShowScanResultInBakcUpTreeView(const TStringList& List, const std::string& Title)
{
  FillDeviceTree(BackDriverTreeView, List, Title, true);
}

void TMainFrm::BackupButImg2Click(Control*)
{
  // Only the hover picture is disabled, since AddPicturePair gives it the click; it is enabled
  // again when the handler returns or throws.
  const DisabledWhile busy{BackupButImg2};
  // Stays -1 when the tree is empty or nothing is selected; BackupDriver is still called with it,
  // and its outcome message is shown.
  int32_t index = -1;
  TreeView* tree = BackDriverTreeView;
  if (tree->Items().Count() > 0 && tree->Selected())
    index = FindRecordByNode(tree->Selected()->AbsoluteIndex(), &TScanDeviceInfo::BackupNodeIndex);
  const TBackupResult result = BackupDriver(index);
  if (result.Outcome == TBackupOutcome::Done) {
    // On success the restore list is reloaded first, then the message is shown, then the backup
    // folder is opened in the shell.
    RefreshBackUpderverLabel();
    ShowMessage(BackupMessage(result.Outcome));
    platform::TheProcess().ShellOpen(Handle(), result.Folder);
  } else {
    ShowMessage(BackupMessage(result.Outcome));
  }
}

void TMainFrm::RefreshBackUpderverLabel()
{
  const std::vector<TBackupListRow> rows = ReadBackupList();
  ResListView->BeginUpdate();
  ResListView->Clear();
  // Cleared with the list so that row i's Data is i: with three backups, Data is 0, 1 and 2 and
  // backupFolders_ holds three paths.
  backupFolders_.clear();
  for (const TBackupListRow& row : rows) {
    TListItem* item = ResListView->AddItem();
    item->SetCaption(row.Caption);
    item->AddSubItem(row.HardwareId);
    item->AddSubItem(row.InfFile);
    item->AddSubItem(row.DisplayPath);
    item->Data = static_cast<intptr_t>(backupFolders_.size());
    backupFolders_.push_back(row.Path);
  }
  ResListView->EndUpdate();
}

void TMainFrm::RestoreDriverImg2Click(Control*)
{
  const TListItem* item = ResListView->Selected();
  if (ResListView->Count() == 0 || !item) {
    ShowMessage(kRestoreSelectText);
    return;
  }
  const std::vector<std::string>& cells = item->SubItems();
  // A missing sub-item yields an empty string instead of reading past the end; index 0 is
  // HardwareID and 1 is InfFile, because the caption is not a sub-item.
  auto cell = [&cells](size_t i) { return i < cells.size() ? cells[i] : std::string(); };
  const std::string name = item->Caption();
  const std::string hardwareIds = cell(0), infFile = cell(1);
  // The folder as the file system named it: the "Path" cell shows it in UTF-8.
  const size_t row = static_cast<size_t>(item->Data);
  // A Data value outside backupFolders_ makes the restore report failure without calling
  // RestoreDriver, through the short-circuit below.
  const bool known = row < backupFolders_.size();
  if (Application().ShowMessageBox(RestoreQuestion(name), kRestoreCaption, MB_YESNO_ | MB_ICONQUESTION_) == IDNO_)
    return;
  // Disabled only after a Yes answer, so declining leaves both buttons untouched.
  const DisabledWhile busy{RestoreDriverImg1, RestoreDriverImg2};
  const bool ok = known && RestoreDriver(hardwareIds, infFile, backupFolders_[row]);
  ShowMessage(ok ? kRestoreSuccessText : kRestoreFailText);
}

}  // namespace qv

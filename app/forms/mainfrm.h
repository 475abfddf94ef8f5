// The main window: frame, footer, page buttons and the overview page. The
// other pages are filled by their own units; the start-up steps they need
// are called from FormCreate in its fixed order.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/downloadstate.h"
#include "core/smbios.h"
#include "core/tickets.h"
#include "core/types.h"
#include "ui/forms.h"
#include "ui/widgets.h"

namespace qv {

// Posted by the download workers when a driver has been installed.
inline constexpr uint32_t WM_DRIVERINSTALLED = 0x3602;

extern std::string gHelpTicketIni;

// One attached-file row of the help page; made at start-up, linked in
// creation order, living for the whole run.
struct TUploadFileRow {
  ui::Panel* Panel = nullptr;
  ui::Image* Icon = nullptr;
  ui::Label* NameLabel = nullptr;
  ui::Label* CancelLabel = nullptr;
  TUploadFileRow* Next = nullptr;
};

inline constexpr int32_t kUserHelpLabelCount = 20;

// One device shown in the result groups; the first row of a group also holds
// the group's head. Rows are linked in the order made.
struct TScanResultRow {
  ui::Panel* GroupPanel = nullptr;
  ui::Image* GroupIcon = nullptr;
  ui::Image* GroupLine = nullptr;
  ui::Label* GroupTitle = nullptr;
  ui::Label* NameLabel = nullptr;
  ui::Label* DetailsLabel = nullptr;
  ui::Label* DownloadLabel = nullptr;
  TScanResultRow* Next = nullptr;
};

// One device row of the help page, made by the first scan (one per record of
// the device table) and living for the whole run.
struct THelpDeviceRow {
  ui::Panel* Panel = nullptr;
  ui::Image* Icon = nullptr;
  ui::CheckBox* CheckBox = nullptr;
  int32_t DeviceIndex = 0;
  THelpDeviceRow* Next = nullptr;
};

// Bitness hand-over: true when Windows has the other build's width; `exe`
// is then the other build's file name ("Quorvalinde-64.exe").
bool HandOverTarget(int32_t osBits, int32_t ownBits, std::string& exe);

// The first overview line: product name, bitness and service pack.
std::string OverviewOSLine(const char* productName, int32_t bits, const char* servicePack);
// The three firmware lines appended to it, each after an empty line.
std::string OverviewFirmwareLines(const TSmbiosInfo& info);

class TMainFrm : public ui::Form {
 public:
  // The window and its download workers work on the record it is given.
  explicit TMainFrm(TDriverPackDownLoad& download);
  ~TMainFrm() override;

  // --- State only this window touches.
  // The class icons met by the scans; made at start-up, only ever added to.
  ui::ImageList* gClassImageList = nullptr;
  // The result groups' rows of the last scan.
  TScanResultRow* gScanResultRows = nullptr;
  // The help page's device rows, made by the first scan.
  THelpDeviceRow* gHelpDeviceRows = nullptr;
  // The help page's attached-file rows, made at start-up.
  int32_t gUploadFileMax = 0;
  TUploadFileRow* gUploadFileRows = nullptr;
  // The ticket list's "View" labels: owned by the window, no parent, hidden
  // until the ticket list places them.
  ui::Label* gUserHelpLabels[kUserHelpLabelCount] = {};
  int32_t gUserHelpLabelMax = 0;
  int32_t gUserHelpLabelUsed = 0;
  // Looked up at start-up; the function is handed to every scan.
  uintptr_t gSetupApiModule = 0;
  void* gSetupGetInfDriverStoreLocationA = nullptr;

  // Frame and footer.
  ui::Image* MainImg;
  ui::Image* Image6;
  ui::Image* ExitImg2;
  ui::Image* ExitImg1;
  ui::Panel* OverviewPane;
  ui::Panel* InstallDriverPane;
  ui::Panel* UninstallPane;
  ui::Panel* HelpPane;
  ui::Panel* BackupDriverPane;
  ui::Image* Overview_1;
  ui::Image* Overview_2;
  ui::Image* Overview_3;
  ui::Image* InstDriver_1;
  ui::Image* InstDriver_2;
  ui::Image* InstDriver_3;
  ui::Image* Uninstall_1;
  ui::Image* Uninstall_2;
  ui::Image* Uninstall_3;
  ui::Image* Help_1;
  ui::Image* Help_2;
  ui::Image* Help_3;
  ui::Image* Backup_1;
  ui::Image* Backup_2;
  ui::Image* Backup_3;
  ui::Panel* MainRightPanel;
  ui::Label* ProcedureVerLab;
  ui::Label* VerLabe;
  ui::Label* Label7;
  ui::Label* Label8;
  ui::Label* Label6;
  ui::Label* Label1;
  ui::ImageList* ImageList1;
  ui::OpenDialog* HelpOpenDialg;
  ui::Timer* OpenTicketTime;

  // Pages.
  ui::Panel* OverViewPanel;
  ui::Panel* InstallPanel;
  ui::Panel* ScaningPanel;
  ui::Panel* ShowScanResultPanel;
  ui::Panel* UninstallPanel;
  ui::Panel* HelpPanel;
  ui::Panel* BackupPanel;

  // Overview page.
  ui::Image* Image9;
  ui::Image* Image10;
  ui::Image* ScanDriver_1;
  ui::Image* ScanDriver_2;
  ui::Label* ViewOSInfoLabe;
  ui::Memo* BiosMemo;

  // --- Uninstall page.
  ui::Image* Image16 = nullptr;
  ui::TreeView* UninstallDeviceTreeView = nullptr;
  ui::ListView* UninstallDriverListView = nullptr;
  ui::Edit* UninstallDriverIdEdit = nullptr;
  ui::Memo* UninDelDriverInfoMemo = nullptr;
  ui::Image* UninstallDriverImg1 = nullptr;
  ui::Image* UninstallDriverImg2 = nullptr;
  ui::Image* CmpUninstallDriverImg1 = nullptr;
  ui::Image* CmpUninstallDriverImg2 = nullptr;

  void UninstallDeviceTreeViewClick(ui::Control* Sender);
  void UninstallDriverAndDelSer(ui::Control* Sender);
  void UninstallDriverListViewClick(ui::Control* Sender);

  // --- Backup page.
  ui::Image* Image19 = nullptr;
  ui::TreeView* BackDriverTreeView = nullptr;
  ui::Image* BackupButImg1 = nullptr;
  ui::Image* BackupButImg2 = nullptr;
  ui::Image* RestoreDriverImg1 = nullptr;
  ui::Image* RestoreDriverImg2 = nullptr;
  // The backup page's restore list (made by the backup page).
  ui::ListView* ResListView = nullptr;

  void BackupButImg2Click(ui::Control* Sender);
  void RestoreDriverImg2Click(ui::Control* Sender);

  // The help page's box of attached files (made by the help page).
  ui::ScrollBox* HelpUploadObjScrollBox = nullptr;

  // --- Device scan: installation page, result groups, help rows.
  ui::Image* ScanBackImg;
  ui::Image* ScaningTitleImg;
  ui::ListView* ScaningListView;
  ui::Image* ScaningProsBarMaxIme;
  ui::Image* ScaningProsBarIme;
  ui::Image* ResultBackImg;
  ui::Image* ResultTitleImg;
  ui::ScrollBox* SeanResultDiv;
  // The help page's device list (made by the help page).
  ui::ScrollBox* HelpDeviceScrollBox = nullptr;

  // --- Help page: step 1 with its two tabs, step 2.
  ui::Panel* HelpPanelSetp1;
  ui::Image* Image17;
  ui::Image* HelpImgBut1;
  ui::Image* HelpImgBut2;
  ui::Image* TicketImgBut1;
  ui::Image* TicketImgBut2;
  ui::Label* Label5;
  ui::Panel* HelpInfoPane;
  ui::Label* Label2;
  ui::Label* Label3;
  ui::Label* Label11;
  ui::Label* Label12;
  ui::Label* Label13;
  ui::Label* Label4;
  ui::Label* Label16;
  ui::Image* HelpButCreateNewTick1;
  ui::Image* HelpButCreateNewTick2;
  ui::Panel* HelpPanelSetp2;
  ui::Image* Image18;
  ui::Label* Label21;
  ui::Label* HelpOpenUploadFileLabel;
  ui::Memo* HelpSelectDeviceMemo;
  ui::Label* Label24;
  ui::Memo* HelpUserWriteMemo;
  ui::Image* HelpSubmitImg1;
  ui::Image* HelpSubmitImg2;
  ui::Image* HelpCancelImg1;
  ui::Image* HelpCancelImg2;
  // The ticket tab.
  ui::Panel* TicketInfoPane;
  ui::Label* TicketTipLabel1;
  ui::Label* TicketTipLabel2;
  ui::Label* TicketTipLabel3;
  ui::Label* HelpTicketRefreshLab;
  ui::ListView* HelpUserListView;
  // The ticket-state request of the refresh (tests put a canned answer here).
  TTicketRequest TicketRequest = SendTicketRequest;

  void HelpButCreateNewTick2Click(ui::Control* Sender);
  void HelpCancelImg2Click(ui::Control* Sender);
  void HelpOpenUploadFileLabelClick(ui::Control* Sender);
  void HelpSubmitImg2Click(ui::Control* Sender);
  void HelpTickButtomClick(ui::Control* Sender);
  void HelpTicketRefreshLabClick(ui::Control* Sender);
  void HelpUserListViewAdvancedCustomDrawItem(ui::ListView* Sender, ui::TListItem* Item, ui::TCustomDrawColors& Colors);
  void HelpUserListViewCustomDrawSubItem(ui::ListView* Sender, ui::TListItem* Item, int SubItem,
                                         ui::TCustomDrawColors& Colors);
  void GotoViewUserHelpMsgClick(ui::Control* Sender);
  // Keeps every placed "View" link over its row after the list scrolled.
  void PlaceTicketLinks();
  void PlaceTicketLink(ui::TListItem* item, int index);
  // Link k of the pool; links past the first twenty are made when needed.
  ui::Label* UserHelpLabel(int32_t k);

  // Groups the scanned devices and hands every group to the four views.
  void CreateScanResultShowInfo();
  void FreeScanResultShowInfo();
  void ShowScanResultInPanle(const TStringList& List, const std::string& Title);
  // The uninstall, help and backup pages show the groups in their own views;
  // until those pages are built they take nothing.
  virtual void ShowScanResultInUninstallTreeView(const TStringList& List, const std::string& Title);
  virtual void ShowScanResultInHelpScrollBox(const TStringList& List, const std::string& Title);
  virtual void ShowScanResultInBakcUpTreeView(const TStringList& List, const std::string& Title);
  // The uninstall and backup views emptied before a scan's groups arrive.
  void ClearPageViewsForScan();
  void ShowScanResulthwInfo(ui::Control* Sender);
  void DownloadScanResulthwInfo(ui::Control* Sender);
  // The scan's window side (list, bar, icons, help rows), called by the scan.
  void ScanStarted();
  void ScanTableReady(int32_t capacity);
  uint32_t AddClassIcon(uintptr_t icon);
  void DeviceScanned(int32_t index);
  void ScanEnded();
  // Runs a scan unless one runs (the scan button, the pages that need it).
  void ScanDriver(ui::Control* Sender);
  bool Scanning() const;
  bool ScanDevicesMade() const;
  bool HelpDeviceRowsMade() const;
  void WMDriverInstalled(uintptr_t WParam, intptr_t LParam);

 private:
  void MakeInstallPage();
  void MakeUninstallPage();
  void MakeBackupPage();
  void FillDeviceTree(ui::TreeView* tree, const TStringList& List, const std::string& Title, bool backupTree);
  ui::Image* PagePicture(ui::Panel* page, const char* name, int left, int top, const ui::TPicture& picture,
                         bool visible);
  ui::TreeView* MakeDeviceTree(ui::Panel* page, const char* name, int left, int top, int width, int height);
  void ReleaseScanViews();
  void MakeHelpPage();
  void MakeTicketTab();
  // "View" links beyond the first twenty, owned by the window, reused by
  // later refreshes.
  std::vector<ui::Label*> moreUserHelpLabels_;
  // The open ticket the next refresh asks first, where the last one stopped.
  std::string ticketAskFirst_;
  // A refresh, or a Submit with its upload, runs: the window's messages go
  // through while it waits, and a click meanwhile starts no second one.
  bool ticketRefreshing_ = false;
  bool helpSubmitting_ = false;

 public:
  // Event handlers.
  void FormCreate(ui::Control* Sender);
  void FormClose(ui::Control* Sender, ui::TCloseAction& CloseAction);
  void FormMouseDown(ui::Control* Sender, ui::TMouseButton Button, int Shift, int X, int Y);
  void ExitImg1Click(ui::Control* Sender);
  void Label6Click(ui::Control* Sender);
  void Label7Click(ui::Control* Sender);
  void LeftButtomClick(ui::Control* Sender);
  void LeftButtomMouseEnter(ui::Control* Sender);
  void LeftButtomMouseLeave(ui::Control* Sender);
  void OpenTicketTimeTimer(ui::Control* Sender);
  // The attached-file row's "Cancel" (help page).
  void HelpUploadFileDelScrollBox(ui::Control* Sender);

  // Makes `normal` and `hover` a picture pair: the normal picture shows the
  // hover picture when entered, the hover one carries the click.
  void AddPicturePair(ui::Image* normal, ui::Image* hover, const ui::TNotifyEvent& onClick);
  // The other picture of a pair, or null.
  ui::Image* HoverOf(ui::Control* normal) const;
  ui::Image* NormalOf(ui::Control* hover) const;

  // The stop of the download workers, the wait and the release of sockets
  // and lock; runs once (closing or hand-over).
  void Shutdown();
  bool ShutDown() const { return shutDown_; }
  bool HandedOver() const { return handedOver_; }

 protected:
  // Start-up steps, scan state and handlers of the other pages. Their units
  // fill them in; the empty ones keep the order of FormCreate in place.
  void ResetScanState();
  void SetupClassImageList();
  void SetupClassIconCache();
  void SetupDownloadState();
  void StartDownloadWorkers();
  void AlignHelpSteps();
  void SetupUploadFileRows();
  void ResetScanProgress();
  void PlaceHelpInfoPanes();
  void ShowHelpInformationTab();
  void CreateViewLabels();
  virtual void RefreshBackUpderverLabel();

 private:
  void ShowPage(bool chosen, ui::Image* selected, ui::Image* normal, ui::Image* hover, ui::Panel* page);
  void ScanAroundInstallPanel(ui::Panel* page, ui::Control* Sender);
  bool OnPostedMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  // Stops the download workers and joins their threads.
  void ReleaseDownloadState();

  TDriverPackDownLoad& download_;

  std::vector<std::pair<ui::Image*, ui::Image*>> pairs_;
  // The backup folder of each row of ResListView (its Data), as the file
  // system names it: what a restore installs from.
  std::vector<std::string> backupFolders_;
  bool shutDown_ = false;
  bool handedOver_ = false;
};

extern TMainFrm* MainFrm;

}  // namespace qv

#include "forms/mainfrm.h"

#include <cstring>
#include <memory>

#include "build_settings.h"
#include "core/devicescan.h"
#include "core/downloadjob.h"
#include "core/downloadstate.h"
#include "core/strtools.h"
#include "core/sysinfo.h"
#include "forms/form_parts.h"
#include "forms/selectdriverpackfrm.h"
#include "platform/file.h"
#include "platform/firmware.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "ui/artwork.h"

namespace qv {

TMainFrm* MainFrm = nullptr;
std::string gHelpTicketIni;

namespace {

using namespace ui;

using forms::Make;
using forms::MakePicture;

Label* MakeLabel(Component* owner, Control* parent, const char* name, int left, int top, int width, int height,
                 const std::string& caption, TColor color)
{
  Label* l = Make<Label>(owner, parent, name, left, top, width, height);
  l->SetCaption(caption);
  l->SetFontColor(color);
  return l;
}

// The text up to its first NUL, at most `size` bytes.
std::string FieldText(const char* field, size_t size)
{
  return std::string(field, strnlen(field, size));
}

bool ContainsUnknow(const std::string& s)
{
  if (s.empty()) return false;
  int32_t pos = 6;
  return FindInBuf(s.data(), static_cast<int32_t>(s.size()), "unknow", pos, kMatchNoCase);
}

}  // namespace

bool HandOverTarget(int32_t osBits, int32_t ownBits, std::string& exe)
{
  bool other = (ownBits == 32 && osBits == 64) || (ownBits == 64 && osBits == 32);
  if (!other) return false;
  exe = "Quorvalinde-" + std::to_string(osBits) + ".exe";
  return true;
}

std::string OverviewOSLine(const char* productName, int32_t bits, const char* servicePack)
{
  return std::string(productName) + " [" + std::to_string(bits) + "-bit] " + std::string(servicePack);
}

std::string OverviewFirmwareLines(const TSmbiosInfo& info)
{
  std::string manufacturer = FieldText(info.System.Manufacturer, sizeof(info.System.Manufacturer));
  if (ContainsUnknow(manufacturer)) {
    manufacturer = FieldText(info.Baseboard.Manufacturer, sizeof(info.Baseboard.Manufacturer));
  }
  std::string model = FieldText(info.System.ProductName, sizeof(info.System.ProductName));
  if (ContainsUnknow(model)) model = FieldText(info.Baseboard.Product, sizeof(info.Baseboard.Product));
  std::string processor = FieldText(info.Processor.ProcessorVersion, sizeof(info.Processor.ProcessorVersion));
  return "\r\n\r\nManufacturer: " + manufacturer + "\r\n\r\nSystem Model: " + model + "\r\n\r\nProcessor:    " + processor;
}

TMainFrm::TMainFrm(TDriverPackDownLoad& download) : download_(download)
{
  Name = "MainFrm";
  SetCaption("Quorvalinde");
  BorderStyle = bsNone;
  Position = poScreenCenter;
  SetClientSize(860, 580);
  OnCreate = [this](Control* s) { FormCreate(s); };
  OnClose = [this](Control* s, TCloseAction& a) { FormClose(s, a); };
  OnMouseDown = [this](Control* s, TMouseButton b, int sh, int x, int y) { FormMouseDown(s, b, sh, x, y); };
  OnMessage = [this](uint32_t m, uintptr_t w, intptr_t l) { return OnPostedMessage(m, w, l); };
  auto mouseDown = OnMouseDown;
  auto pageClick = [this](Control* s) { LeftButtomClick(s); };

  MainImg = MakePicture(this, this, "MainImg", 0, 0, art::Picture(art::kWindowBackground, 860, 580));
  MainImg->SetAutoSize(false);
  MainImg->SetAlign(alClient);
  MainImg->OnMouseDown = mouseDown;
  Image6 = MakePicture(this, this, "Image6", 23, 12, art::Picture(art::kLogo, 320, 65, art::kNormal, "Quorvalinde"));
  Image6->OnMouseDown = mouseDown;
  ExitImg2 = MakePicture(this, this, "ExitImg2", 822, 13, art::Picture(art::kCloseButton, 13, 13, art::kNormal));
  ExitImg1 = MakePicture(this, this, "ExitImg1", 822, 13, art::Picture(art::kCloseButton, 13, 13, art::kHover), false);
  AddPicturePair(ExitImg2, ExitImg1, [this](Control* s) { ExitImg1Click(s); });

  struct PageButton {
    const char* pane;
    int top;
    int height;
    const char* text;
    const char* names[3];
    Panel** panel;
    Image** pictures[3];
  };
  const PageButton buttons[] = {
      {"OverviewPane", 88, 51, "Overview", {"Overview_1", "Overview_2", "Overview_3"}, &OverviewPane,
       {&Overview_1, &Overview_2, &Overview_3}},
      {"InstallDriverPane", 150, 52, "Install Drivers", {"InstDriver_1", "InstDriver_2", "InstDriver_3"},
       &InstallDriverPane, {&InstDriver_1, &InstDriver_2, &InstDriver_3}},
      {"UninstallPane", 213, 52, "Uninstall", {"Uninstall_1", "Uninstall_2", "Uninstall_3"}, &UninstallPane,
       {&Uninstall_1, &Uninstall_2, &Uninstall_3}},
      {"HelpPane", 276, 52, "Get Help", {"Help_1", "Help_2", "Help_3"}, &HelpPane, {&Help_1, &Help_2, &Help_3}},
      {"BackupDriverPane", 339, 52, "Backup", {"Backup_1", "Backup_2", "Backup_3"}, &BackupDriverPane,
       {&Backup_1, &Backup_2, &Backup_3}},
  };
  for (const auto& b : buttons) {
    Panel* pane = Make<Panel>(this, this, b.pane, 23, b.top, 195, b.height);
    *b.panel = pane;
    *b.pictures[0] = MakePicture(this, pane, b.names[0], 0, 0, art::Picture(art::kPageButton, 195, b.height, art::kSelected, b.text));
    *b.pictures[1] = MakePicture(this, pane, b.names[1], 0, 0, art::Picture(art::kPageButton, 195, b.height, art::kNormal, b.text));
    *b.pictures[2] = MakePicture(this, pane, b.names[2], 0, 0, art::Picture(art::kPageButton, 195, b.height, art::kHover, b.text), false);
    AddPicturePair(*b.pictures[1], *b.pictures[2], pageClick);
  }

  MainRightPanel = Make<Panel>(this, this, "MainRightPanel", 238, 88, 601, 472);
  OverViewPanel = Make<Panel>(this, MainRightPanel, "OverViewPanel", 0, 0, 601, 472);
  InstallPanel = Make<Panel>(this, MainRightPanel, "InstallPanel", 0, 0, 601, 472);
  ScaningPanel = Make<Panel>(this, InstallPanel, "ScaningPanel", 0, 0, 601, 472);
  ShowScanResultPanel = Make<Panel>(this, InstallPanel, "ShowScanResultPanel", 0, 0, 601, 472);
  UninstallPanel = Make<Panel>(this, MainRightPanel, "UninstallPanel", 0, 0, 601, 472);
  HelpPanel = Make<Panel>(this, MainRightPanel, "HelpPanel", 0, 0, 601, 472);
  BackupPanel = Make<Panel>(this, MainRightPanel, "BackupPanel", 0, 0, 601, 472);
  for (Panel* page : {InstallPanel, UninstallPanel, HelpPanel, BackupPanel}) page->SetVisible(false);

  ProcedureVerLab = MakeLabel(this, this, "ProcedureVerLab", 8, 517, 45, 17, "Version: ", clWhite);
  VerLabe = MakeLabel(this, this, "VerLabe", 62, 517, 120, 17, "", clWhite);
  Label7 = MakeLabel(this, this, "Label7", 8, 539, 222, 17, std::string("E-Mail Us: ") + QV_SUPPORT_EMAIL, clWhite);
  Label7->OnClick = [this](Control* s) { Label7Click(s); };
  Label8 = MakeLabel(this, this, "Label8", 8, 560, 52, 17, "Website: ", clWhite);
  Label6 = MakeLabel(this, this, "Label6", 62, 560, 204, 17, QV_HOME_PAGE, clWhite);
  Label6->SetFontStyle(false, true);
  Label6->Cursor = crHandPoint;
  Label6->OnClick = [this](Control* s) { Label6Click(s); };
  Label1 = MakeLabel(this, this, "Label1", 334, 562, 400, 16, QV_NOTICE_TEXT, clWindow);

  ImageList1 = new ImageList(this);
  ImageList1->Name = "ImageList1";
  ImageList1->Add(art::Picture(art::kSmallIcon, 16, 16, art::kIconGroupStrip));
  ImageList1->Add(art::Picture(art::kSmallIcon, 16, 16, art::kIconRegText));
  ImageList1->Add(art::Picture(art::kSmallIcon, 16, 16, art::kIconRegNumber));
  ImageList1->Add(art::Picture(art::kSmallIcon, 16, 16, art::kIconDocument));
  HelpOpenDialg = new OpenDialog(this);
  HelpOpenDialg->Name = "HelpOpenDialg";
  OpenTicketTime = new Timer(this);
  OpenTicketTime->Name = "OpenTicketTime";
  OpenTicketTime->SetEnabled(false);
  OpenTicketTime->SetInterval(500);
  OpenTicketTime->OnTimer = [this](Control* s) { OpenTicketTimeTimer(s); };

  // Overview page.
  Image9 = MakePicture(this, OverViewPanel, "Image9", 0, 0, art::Picture(art::kPageBackground, 601, 472));
  Image9->SetAutoSize(false);
  Image9->SetAlign(alClient);
  Image10 = MakePicture(this, OverViewPanel, "Image10", 14, 13, art::Picture(art::kPageTitle, 190, 27, art::kNormal, "System Overview"));
  ScanDriver_1 = MakePicture(this, OverViewPanel, "ScanDriver_1", 340, 328, art::Picture(art::kScanButton, 255, 105, art::kNormal, "Scan Drivers"));
  ScanDriver_2 = MakePicture(this, OverViewPanel, "ScanDriver_2", 340, 328, art::Picture(art::kScanButton, 255, 105, art::kHover, "Scan Drivers"), false);
  AddPicturePair(ScanDriver_1, ScanDriver_2, pageClick);
  ViewOSInfoLabe = Make<Label>(this, OverViewPanel, "ViewOSInfoLabe", 25, 67, 535, 224);
  ViewOSInfoLabe->SetFontHeight(16);
  ViewOSInfoLabe->WordWrap = true;
  BiosMemo = Make<Memo>(this, OverViewPanel, "BiosMemo", 25, 307, 303, 149);
  BiosMemo->SetVisible(false);
  BiosMemo->ScrollBars = ssBoth;
  BiosMemo->WordWrap = false;

  // Installation page: scan list, bar and result groups.
  MakeInstallPage();
  MakeUninstallPage();
  // Help page: both steps and the ticket tab.
  MakeHelpPage();
  MakeBackupPage();
}

TMainFrm::~TMainFrm()
{
  if (MainFrm == this) MainFrm = nullptr;
  // A window freed without its shut-down steps (as a test does) still leaves
  // no worker behind, nor the hand-over to it pointing at freed memory.
  if (!shutDown_) ReleaseDownloadState();
  ReleaseScanViews();
  // A row's panel in the help page's box goes with the box.
  while (gUploadFileRows) {
    TUploadFileRow* row = gUploadFileRows;
    gUploadFileRows = row->Next;
    if (row->Panel && row->Panel->Parent() == nullptr) delete row->Panel;
    delete row;
  }
}

void TMainFrm::SetupUploadFileRows()
{
  gUploadFileMax = 6;
  TUploadFileRow** tail = &gUploadFileRows;
  for (int32_t i = 0; i < gUploadFileMax; ++i) {
    auto* row = new TUploadFileRow();
    row->Panel = new Panel();
    row->Panel->SetParent(HelpUploadObjScrollBox);
    row->Panel->SetAlign(alTop);
    row->Panel->SetHeight(38);
    row->Panel->SetVisible(false);
    row->Icon = new Image();
    row->Icon->SetParent(row->Panel);
    row->Icon->SetAutoSize(false);
    row->Icon->SetBounds(3, 3, 32, 32);
    row->Icon->Stretch = true;
    row->NameLabel = new Label();
    row->NameLabel->SetParent(row->Panel);
    row->NameLabel->SetBounds(38, 9, 214, 20);
    row->CancelLabel = new Label();
    row->CancelLabel->SetParent(row->Panel);
    row->CancelLabel->SetBounds(255, 12, 44, 15);  // "Cancel" whole in the system font
    row->CancelLabel->SetCaption("Cancel");
    row->CancelLabel->Cursor = crHandPoint;
    row->CancelLabel->SetFontColor(clBlue);
    row->CancelLabel->SetFontStyle(false, true);
    row->CancelLabel->OnClick = [this](Control* s) { HelpUploadFileDelScrollBox(s); };
    *tail = row;
    tail = &row->Next;
  }
}

void TMainFrm::CreateViewLabels()
{
  gUserHelpLabelUsed = 0;
  gUserHelpLabelMax = kUserHelpLabelCount;
  for (auto*& label : gUserHelpLabels) {
    label = new Label(this);
    label->SetVisible(false);
  }
}

void TMainFrm::AddPicturePair(Image* normal, Image* hover, const TNotifyEvent& onClick)
{
  pairs_.emplace_back(normal, hover);
  normal->OnMouseEnter = [this](Control* s) { LeftButtomMouseEnter(s); };
  hover->OnMouseLeave = [this](Control* s) { LeftButtomMouseLeave(s); };
  hover->OnClick = onClick;
  hover->Cursor = crHandPoint;
}

Image* TMainFrm::HoverOf(Control* normal) const
{
  for (const auto& p : pairs_) {
    if (p.first == normal) return p.second;
  }
  return nullptr;
}

Image* TMainFrm::NormalOf(Control* hover) const
{
  for (const auto& p : pairs_) {
    if (p.second == hover) return p.first;
  }
  return nullptr;
}

void TMainFrm::FormCreate(Control*)
{
  platform::Process& process = platform::TheProcess();
  // Rounded corners.
  SetRoundRegion(Width(), Height(), 19, 19);
  // Sockets first: the HTTP client and the workers need them.
  platform::TheSockets().StartUp();
  // The program folder, with its trailing separator.
  std::string exe = process.ExeName();
  size_t sep = exe.find_last_of("\\/");
  gAppPath = sep == std::string::npos ? std::string() : exe.substr(0, sep + 1);
  // The version shown in the footer; empty without a version resource.
  gAppVersion.clear();
  std::string values[kVerKeyCount];
  if (GetFileVersionStrings(exe.c_str(), values)) gAppVersion = values[kVerProductVersion];
  VerLabe->SetCaption(gAppVersion);
  // The ticket list file: made empty once, never replaced, and never
  // through a link that stands at its name.
  gHelpTicketIni = gAppPath + "helpTicket.ini";
  platform::File::CreateNew(gHelpTicketIni);
  // System facts and the first overview line.
  CollectSystemInfo();
  ViewOSInfoLabe->SetCaption(OverviewOSLine(gOSProductName, gOSBits, gOSServicePack));
  // Looked up at run time: missing on older systems.
  gSetupGetInfDriverStoreLocationA = LookUpInfDriverStoreLocation(process, gSetupApiModule);
  // Firmware facts, when Kernel32.dll loads (the firmware-table
  // function itself is looked up there and may be missing).
  if (platform::LookUpFirmwareTableFunction()) {
    auto info = std::make_unique<TSmbiosInfo>();
    std::memset(info.get(), 0, sizeof(TSmbiosInfo));
    ReadSmbiosTables(*info);
    BiosMemo->SetLines(SmbiosFirmwareText(*info));
    ViewOSInfoLabe->SetCaption(ViewOSInfoLabe->Caption() + OverviewFirmwareLines(*info));
  }
  // Scan state, class pictures and their cache.
  ResetScanState();
  SetupClassImageList();
  SetupClassIconCache();
  // The overview page comes first.
  Overview_3->Click();
  // Download state, then its six workers, which use it from their start.
  SetupDownloadState();
  StartDownloadWorkers();
  // The help page's two steps and attached-file rows, the scan bar at nought,
  // then the help page's two tab panes in one place, its information tab
  // shown.
  AlignHelpSteps();
  SetupUploadFileRows();
  ResetScanProgress();
  PlaceHelpInfoPanes();
  ShowHelpInformationTab();
  // The driver-selection window may ask for the help page from now on.
  OpenHelpRequestFlag = 0;
  OpenTicketTime->SetEnabled(true);
  // The pool of "View" links of the ticket list.
  CreateViewLabels();
  // On Windows of the other width the other build takes over.
  std::string other;
  if (HandOverTarget(gOSBits, static_cast<int32_t>(sizeof(void*) * 8), other)) {
    process.ShellOpen(Handle(), gAppPath + other);
    handedOver_ = true;
    Shutdown();
    Application().Terminate();
  }
}

void TMainFrm::Shutdown()
{
  if (shutDown_) return;
  shutDown_ = true;
  // The wait below lets messages through: a refresh or an upload that runs,
  // or that a timer starts there, must see the close at once.
  Application().BeginClosing();
  StopDownloadWorkers(download_);
  // Each worker, and a preparing one, leaves at once unless a request is
  // under way; keep the window alive meanwhile.
  while (DownloadThreadCount(download_) > 0 || PreparingWorkerCount(download_) > 0) {
    Application().ProcessMessages();
    platform::TheProcess().Sleep(200);
  }
  ReleaseDownloadState();
  platform::TheSockets().CleanUp();
}

void TMainFrm::FormClose(Control*, TCloseAction&)
{
  Shutdown();
}

void TMainFrm::FormMouseDown(Control*, TMouseButton Button, int, int, int)
{
  if (Button == mbLeft) BeginDrag();
}

void TMainFrm::ExitImg1Click(Control*)
{
  Close();
}

void TMainFrm::Label6Click(Control*)
{
  platform::TheProcess().ShellOpen(Handle(), QV_HOME_PAGE);
}

void TMainFrm::Label7Click(Control*) {}

bool TMainFrm::OnPostedMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam)
{
  if (msg != WM_DRIVERINSTALLED) return false;
  WMDriverInstalled(wParam, lParam);
  return true;
}

}  // namespace qv

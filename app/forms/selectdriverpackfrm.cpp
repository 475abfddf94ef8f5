/*
 * Lists the driver packages the service offers for one scanned device, lets the user choose one,
 * and shows that package's download and install progress. PrepareForDevice resets the window and
 * arms TimerShow, whose first tick loads the list once through LoadDriverList and QueryDriverList,
 * asking again after a timeout if the user agrees. Clicking the install button first stops any
 * running job and then starts pack preparation in the shared TDriverPackDownLoad. It polls
 * SignState while messages keep running. ProcessTimer reads the same shared state every second to
 * draw the bar and the six slots, and it presses Cancel when InstallState reaches 2. Cancel and
 * close both set PauseFlag and wait until DownloadActiveCount is zero.
 */
#include "forms/selectdriverpackfrm.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/devicescan.h"
#include "core/downloadjob.h"
#include "core/downloadstate.h"
#include "core/driverlist.h"
#include "core/http.h"
#include "core/strtools.h"
#include "core/systools.h"
#include "core/sysinfo.h"
#include "forms/windowwait.h"
#include "platform/process.h"
#include "ui/artwork.h"

namespace qv {

// Set to -1 when the user, told no driver exists, chooses to ask for help; this window only writes
// it.
int32_t OpenHelpRequestFlag = 0;
// Cleared by the destructor, but only while it still points at the window being destroyed.
TSelectDriverPackFrm* SelectDriverPackFrm = nullptr;

namespace {

using namespace ui;

constexpr TColor clLime = 0x00FF00;
constexpr TColor clFuchsia = 0xFF00FF;
// The light page colour of the main window's pages, under the progress
// labels and buttons.
constexpr TColor kPanelColor = 0xFBF8F4;

// Columns of the driver list; a row's caption is column 0, sub-item i is
// column i + 1.
enum DriverColumn {
  // The order here must match both the columns table in the constructor and the order in which
  // AddDriverItem adds sub-items. kColId is the caption, so SubItem is not asked for it.
  kColId = 0,
  kColDriverTimeVer,
  kColLanguage,
  kColDPRid,
  kColHwId,
  kColType,
  kColRecommend,
  kColHaveMaxOSVer,
  kColInfFiles,
  kColDLServerIP,
  kColClientSign,
};

template <class T>
T* Make(Component* owner, Control* parent, const char* name, int left, int top, int width, int height)
{
  T* c = new T(owner);
  c->Name = name;
  c->SetBounds(left, top, width, height);
  c->SetParent(parent);
  return c;
}

// Column c is sub-item c - 1; for example, kColHwId (4) reads subs[3]. Column 0 wraps to a huge
// index, and any column past the row's sub-items gives an empty string.
std::string SubItem(const TListItem* item, int column)
{
  const auto& subs = item->SubItems();
  size_t i = static_cast<size_t>(column - 1);
  return i < subs.size() ? subs[i] : std::string();
}

// A device slot's text up to its first NUL.
std::string SlotText(const TScanDeviceInfo& device, int32_t slot)
{
  // strnlen caps the text at kScanSlotSize, so a slot with no NUL still yields a bounded string.
  const char* p = device.Text[slot];
  return std::string(p, strnlen(p, kScanSlotSize));
}

}  // namespace

// download_ is a reference to the shared download state, so that state must outlive the window.
// ProcessTimer is enabled at the end and ticks from construction on, whether or not a device has
// been prepared.
TSelectDriverPackFrm::TSelectDriverPackFrm(TDriverPackDownLoad& download) : download_(download)
{
  Name = "SelectDriverPackFrm";
  BorderStyle = bsNone;
  Position = poMainFormCenter;
  SetClientSize(860, 580);

  Panel1 = Make<Panel>(this, this, "Panel1", 0, 0, 860, 48);
  Panel1->SetAlign(alTop);
  Image1 = Make<Image>(this, Panel1, "Image1", 0, 0, 860, 48);
  Image1->SetPicture(art::Picture(art::kTitleStrip, 860, 48));
  Image1->Stretch = true;
  Image1->SetAlign(alClient);
  hwNameTitleLabDl = Make<Label>(this, Panel1, "hwNameTitleLabDl", 12, 12, 750, 26);
  hwNameTitleLabDl->SetFontColor(clWhite);
  hwNameTitleLabDl->SetFontHeight(16);
  hwNameTitleLabDl->SetFontStyle(true, false);
  // CloseImg_1 is the normal close picture. Entering it hides it and shows CloseImg_2 in the same
  // place, and only CloseImg_2 takes the click.
  CloseImg_1 = Make<Image>(this, Panel1, "CloseImg_1", 822, 13, 13, 13);
  CloseImg_1->SetPicture(art::Picture(art::kCloseButton, 13, 13, art::kNormal));
  CloseImg_1->OnMouseEnter = [this](Control* s) { LeftButtomMouseEnter(s); };
  CloseImg_2 = Make<Image>(this, Panel1, "CloseImg_2", 822, 13, 13, 13);
  CloseImg_2->SetPicture(art::Picture(art::kCloseButton, 13, 13, art::kHover));
  CloseImg_2->SetVisible(false);
  CloseImg_2->Cursor = crHandPoint;
  CloseImg_2->OnClick = [this](Control* s) { CloseImg_2Click(s); };
  CloseImg_2->OnMouseLeave = [this](Control* s) { LeftButtomMouseLeave(s); };

  Panel2 = Make<Panel>(this, this, "Panel2", 0, 48, 860, 532);
  Panel2->SetAlign(alClient);
  ListViewSelectDriver = Make<ListView>(this, Panel2, "ListViewSelectDriver", 0, 0, 860, 165);
  ListViewSelectDriver->SetAlign(alTop);
  ListViewSelectDriver->ViewStyle = vsReport;
  ListViewSelectDriver->ReadOnly = true;
  ListViewSelectDriver->RowSelect = true;
  // Hidden columns have no width; "default" is the list view's 50.
  const TListColumn defaults;
  const struct {
    const char* caption;
    int width;
  } columns[] = {
      {"ID", defaults.Width},   {"DriverTimeVer", 230}, {"Language", 120},    {"DPRid", 0},
      {"hwId", 290},            {"Type", 150},          {"Recommend", 0},     {"HaveMaxOSVer", 0},
      {"infFiles", 0},          {"DLServerIP", 0},      {"strClientSign", 0},
  };
  for (const auto& c : columns) ListViewSelectDriver->AddColumn(c.caption, c.width);
  ListViewSelectDriver->OnClick = [this](Control* s) { ListViewSelectDriverClick(s); };

  Panel4 = Make<Panel>(this, Panel2, "Panel4", 0, 424, 860, 108);
  Panel4->SetAlign(alBottom);
  Panel4->SetColor(kPanelColor);
  Panel3 = Make<Panel>(this, Panel2, "Panel3", 0, 165, 860, 259);
  Panel3->SetAlign(alClient);
  Panel3->SetColor(kPanelColor);
  DlFileProessBar = Make<ProgressBar>(this, Panel3, "DlFileProessBar", 0, 0, 860, 20);
  DlFileProessBar->SetAlign(alTop);

  // Each label is stored both in its named member and in fileNameLabs_ or processLabs_, through
  // these pointers to the members.
  Label** names[6] = {&FileNameLab1, &FileNameLab2, &FileNameLab3, &FileNameLab4, &FileNameLab5, &FileNameLab6};
  Label** progress[6] = {&ProcessLab1, &ProcessLab2, &ProcessLab3, &ProcessLab4, &ProcessLab5, &ProcessLab6};
  for (int n = 1; n <= 6; ++n) {
    // Rows are 24 pixels apart, so for n from 1 to 6 the tops run 48, 72, 96, 120, 144, 168.
    int top = 48 + 24 * (n - 1);
    std::string name = "FileNameLab" + std::to_string(n);
    Label* f = Make<Label>(this, Panel3, name.c_str(), 9, top, 150, 15);
    std::string pname = "ProcessLab" + std::to_string(n);
    // It starts at full width. ProcessTimer then narrows it to the slot's fraction, and
    // ResetDownloadProgress sets it to zero.
    Label* p = Make<Label>(this, Panel3, pname.c_str(), 170, top, kProcessLabFullWidth, 15);
    p->Alignment = taCenter;
    p->SetColor(clLime);
    p->SetFontColor(clWhite);
    p->Transparent = false;
    *names[n - 1] = fileNameLabs_[n - 1] = f;
    *progress[n - 1] = processLabs_[n - 1] = p;
  }

  ButDownLoadDriver = Make<Button>(this, Panel3, "ButDownLoadDriver", 218, 202, 180, 25);
  ButDownLoadDriver->SetCaption("Install Driver");
  ButDownLoadDriver->SetEnabled(false);
  ButDownLoadDriver->SetFontHeight(16);
  ButDownLoadDriver->SetFontStyle(true, false);
  ButDownLoadDriver->OnClick = [this](Control* s) { ButDownLoadDriverClick(s); };
  ButCancel = Make<Button>(this, Panel3, "ButCancel", 411, 202, 180, 25);
  ButCancel->SetCaption("Cancel");
  ButCancel->SetEnabled(false);
  ButCancel->SetFontHeight(16);
  ButCancel->SetFontStyle(true, false);
  ButCancel->OnClick = [this](Control* s) { ButCancelClick(s); };
  DownloadSetpLab = Make<Label>(this, Panel3, "DownloadSetpLab", 0, 242, 860, 17);
  DownloadSetpLab->SetAlign(alBottom);
  DownloadSetpLab->Alignment = taCenter;
  DownloadSetpLab->SetFontColor(clFuchsia);
  DownloadSetpLab->SetFontStyle(true, false);

  // Stays off until PrepareForDevice enables it, so the list is asked for on a tick rather than
  // inside PrepareForDevice.
  TimerShow = new Timer(this);
  TimerShow->Name = "TimerShow";
  TimerShow->SetEnabled(false);
  TimerShow->SetInterval(500);
  TimerShow->OnTimer = [this](Control* s) { TimerShowTimer(s); };
  ProcessTimer = new Timer(this);
  ProcessTimer->Name = "ProcessTimer";
  ProcessTimer->SetInterval(1000);
  ProcessTimer->OnTimer = [this](Control* s) { ProcessTimerTimer(s); };
  ProcessTimer->SetEnabled(true);
}

TSelectDriverPackFrm::~TSelectDriverPackFrm()
{
  if (SelectDriverPackFrm == this) SelectDriverPackFrm = nullptr;
}

void TSelectDriverPackFrm::PrepareForDevice(int32_t index)
{
  // 0 means the list has not been asked for yet. TimerShowTimer sets it to -1 before loading, so
  // each PrepareForDevice leads to one load.
  FListLoaded = 0;
  FDeviceIndex = index;
  ListViewSelectDriver->Clear();
  ButDownLoadDriver->SetCaption("Install Driver");
  ButDownLoadDriver->SetEnabled(false);
  ButCancel->SetEnabled(false);
  // A window closed while a job ran keeps its list disabled; the next
  // device must be choosable again.
  ListViewSelectDriver->SetEnabled(true);
  ResetDownloadProgress();
  const TScanDeviceInfo& device = gScanDevices[index];
  std::string name = SlotText(device, kSlotFriendlyName);
  // Falls back to the device description when the friendly name slot is empty. Either one is
  // URL-decoded for the title.
  if (name.empty()) name = SlotText(device, kSlotDeviceDesc);
  hwNameTitleLabDl->SetCaption("Install Driver: " + UrlDecodeStr(name));
  TimerShow->SetEnabled(true);
}

void TSelectDriverPackFrm::TimerShowTimer(Control*)
{
  // LoadDriverList pumps messages and shows message boxes while the timer is still on. The -1 set
  // below keeps later ticks from starting a second load.
  if (FListLoaded != 0) return;
  FListLoaded = -1;
  LoadDriverList();
  TimerShow->SetEnabled(false);
}

void TSelectDriverPackFrm::LoadDriverList()
{
  ButDownLoadDriver->SetEnabled(false);
  Application().ProcessMessages();
  // As used below, 2 enables the install button, 1 offers the help request, and 0 or less is
  // treated as a timeout.
  int32_t r = QueryDriverList();
  // A window closed while the list was asked for asks nothing more.
  while (r <= 0 && !Closing()) {
    int answer = Application().ShowMessageBox("   Timed out, click the button to retry.", "Timed out",
                                              MB_YESNO_ | MB_ICONQUESTION_);
    if (answer != IDYES_) break;
    r = QueryDriverList();
  }
  if (r == 1 && !Closing()) {
    int answer = Application().ShowMessageBox(
        "   Unable to find the driver for this device, you can click here to seek assistance from our support team.",
        "MSG", MB_YESNO_ | MB_ICONQUESTION_);
    if (answer == IDYES_) {
      Close();
      // Set after Close so that whoever checks the flag sees the help request.
      OpenHelpRequestFlag = -1;
    }
  }
  if (r == 2) ButDownLoadDriver->SetEnabled(true);
}

int32_t TSelectDriverPackFrm::QueryDriverList()
{
  // Cleared before every try, so retries after a timeout do not stack rows.
  ListViewSelectDriver->Clear();
  const TScanDeviceInfo& device = gScanDevices[FDeviceIndex];
  std::string url = BuildDriverListUrl(ServiceBase, SlotText(device, kSlotHardwareId),
                                       SlotText(device, kSlotCompatibleIds), gKernel32Ver, gUser32Ver, gKernel64Ver,
                                       gUser64Ver, gOSBits);
  // The reply buffer is zeroed and kDriverListReplySize bytes long. The same size is passed as the
  // limit to SendHttpRequest.
  std::vector<char> reply(kDriverListReplySize, 0);
  // The window stays alive while the service answers: its messages go
  // through, and closing it (or the program) ends the request.
  const int32_t n = SendHttpRequest(url.data(), static_cast<int32_t>(url.size()), nullptr, 0, reply.data(),
                                    kDriverListReplySize, 60, kHttpGet,
                                    HttpLimits(QueryDeadlineMs, WindowRequestStop([this] { return Closing(); })));
  // The program closing closes the window too, so that nothing more is asked.
  if (Application().Closing() && !Closing()) Close();
  // Returning 0 here stops the retry loop, because that loop also requires the window not to be
  // closing.
  if (Closing()) return 0;

  std::vector<TDriverItem> items;
  int32_t result = ReadDriverListReply(reply.data(), n, items);
  // Rows are numbered from 1, so the captions read "#1", "#2" and so on.
  int32_t row = 0;
  for (const TDriverItem& it : items) {
    ++row;
    AddDriverItem(row, it.DPRid, it.hwId, it.DriverType, it.Recommend, it.HaveMaxOSVer, it.Language,
                  it.DriverTimeVer, it.infFiles, it.ServerIP, it.ClientSign);
  }
  return result;
}

void TSelectDriverPackFrm::AddDriverItem(int32_t row, const std::string& DPRid, const std::string& hwId,
                                         const std::string& DriverType, const std::string& Recommend,
                                         const std::string& HaveMaxOSVer, const std::string& Language,
                                         const std::string& DriverTimeVer, const std::string& infFiles,
                                         const std::string& ServerIP, const std::string& ClientSign)
{
  TListItem* item = ListViewSelectDriver->AddItem();
  item->SetCaption("#" + std::to_string(row));
  // Sub-items are added in DriverColumn order starting at kColDriverTimeVer, which is why SubItem
  // can read them by column.
  for (const std::string* s : {&DriverTimeVer, &Language, &DPRid, &hwId, &DriverType, &Recommend, &HaveMaxOSVer,
                               &infFiles, &ServerIP, &ClientSign}) {
    item->AddSubItem(*s);
  }
}

void TSelectDriverPackFrm::ListViewSelectDriverClick(Control*)
{
  TListItem* item = ListViewSelectDriver->Selected();
  if (ListViewSelectDriver->Count() == 0 || !item) return;
  // For example, selecting row "#2" makes the button read "Install #2 Driver".
  ButDownLoadDriver->SetCaption("Install " + item->Caption() + " Driver");
}

void TSelectDriverPackFrm::ButDownLoadDriverClick(Control*)
{
  if (ListViewSelectDriver->Count() == 0) return;
  TListItem* item = ListViewSelectDriver->Selected();
  if (!item) {
    ShowMessage("Select a driver from the list and click the Download button");
    return;
  }
  ButDownLoadDriver->SetEnabled(false);
  ListViewSelectDriver->SetEnabled(false);
  // A job left running (a window closed while it downloaded, say) is
  // stopped first, as Cancel does: no two jobs share the workers.
  download_.PauseFlag = 1;
  WaitForActiveWorkers();
  ResetDownloadProgress();
  // Reads the hidden columns of the chosen row: package id, hwId, inf files, server and signature.
  std::string dprid = SubItem(item, kColDPRid);
  std::string hwId = SubItem(item, kColHwId);
  std::string infFiles = SubItem(item, kColInfFiles);
  std::string server = SubItem(item, kColDLServerIP);
  std::string sign = SubItem(item, kColClientSign);

  TDriverPackDownLoad& s = download_;
  // 0 means still waiting. The loop below checks once a second with messages running between
  // checks, and only a nonzero state ends it.
  s.SignState = 0;
  StartPackPreparation(server, dprid, sign, infFiles, hwId);
  waitingForPack_ = true;
  int32_t state = s.SignState;
  while (state == 0) {
    platform::TheProcess().Sleep(1000);
    Application().ProcessMessages();
    // Closed meanwhile: the preparation is given up, not left to start a
    // download nobody watches.
    if (ModalResult != mrNone) AbandonPackPreparation(download_);
    state = s.SignState;
  }
  waitingForPack_ = false;
  // 1 leaves the job running with Cancel available; 2 returns the window to choosing a driver.
  if (state == 1) {
    // A job that already ended during the wait was taken back to choosing
    // by the progress timer; Cancel then has nothing left to stop.
    if (!ButDownLoadDriver->Enabled()) ButCancel->SetEnabled(true);
  } else if (state == 2) {
    ButDownLoadDriver->SetEnabled(true);
    ButCancel->SetEnabled(false);
    ListViewSelectDriver->SetEnabled(true);
  }
}

void TSelectDriverPackFrm::StartPackPreparation(const std::string& ServerUrl, const std::string& DPRid,
                                                const std::string& ClientSign, const std::string& infFiles,
                                                const std::string& hwId)
{
  // The IDs the driver list was asked for: the pack is installed only when
  // the row's hwId is one of them.
  TStringList ids;
  // With no scan records, ids stays empty.
  if (gScanDevices) {
    const TScanDeviceInfo& device = gScanDevices[FDeviceIndex];
    ids = DeviceIdsOfSlot(SlotText(device, kSlotHardwareId));
    const TStringList compatible = DeviceIdsOfSlot(SlotText(device, kSlotCompatibleIds));
    // Hardware IDs come first and compatible IDs follow.
    ids.insert(ids.end(), compatible.begin(), compatible.end());
  }
  // The qv:: prefix calls the free function of this name. Without it the call would resolve to
  // this member and recurse.
  qv::StartPackPreparation(download_, ServerUrl, DPRid, ClientSign, infFiles, hwId, ids);
}

void TSelectDriverPackFrm::WaitForActiveWorkers()
{
  // Checks every 500 ms and pumps messages between checks, so the progress timer keeps drawing.
  while (DownloadActiveCount(download_) > 0) {
    platform::TheProcess().Sleep(500);
    Application().ProcessMessages();
  }
}

void TSelectDriverPackFrm::ButCancelClick(Control*)
{
  ButCancel->SetEnabled(false);
  // Gives up a preparation that ButDownLoadDriverClick is still polling for.
  if (waitingForPack_) AbandonPackPreparation(download_);
  for (;;) {
    // PauseFlag is set again on every round, before each check of the active count.
    download_.PauseFlag = 1;
    if (DownloadActiveCount(download_) <= 0) break;
    platform::TheProcess().Sleep(500);
    Application().ProcessMessages();
  }
  ButDownLoadDriver->SetEnabled(true);
  ListViewSelectDriver->SetEnabled(true);
}

void TSelectDriverPackFrm::CloseImg_2Click(Control*)
{
  // Stops and waits just as Cancel does before closing, so no worker is left writing to a closed
  // window's state.
  download_.PauseFlag = 1;
  if (waitingForPack_) AbandonPackPreparation(download_);
  WaitForActiveWorkers();
  Close();
}

void TSelectDriverPackFrm::ProcessTimerTimer(Control*)
{
  TDriverPackDownLoad& s = download_;
  // The minimum stays as it is. TotalFiles is the maximum and DoneFiles the position, both read
  // from the shared state.
  DlFileProessBar->SetRange(DlFileProessBar->Min(), s.TotalFiles);
  DlFileProessBar->SetPosition(s.DoneFiles);
  for (int n = 1; n <= 6; ++n) {
    FileNameLab(n)->SetCaption(ReadSlotFileName(s, n - 1));
    ProcessLab(n)->SetCaption(ReadSlotStatus(s, n - 1));
    // Nearest whole pixel, halves to even.
    double width = std::nearbyint(s.SlotFraction[n - 1].load() * kProcessLabFullWidth);
    ProcessLab(n)->SetWidth(static_cast<int>(width));
  }
  // The step slot's text fills the line under the buttons.
  DownloadSetpLab->SetCaption(ReadSlotStatus(s, kStepSlot));
  if (s.InstallState == 2) {
    // Reset before Click, so the next tick does not press Cancel again. Click runs ButCancelClick,
    // which takes the window back to choosing a driver.
    s.InstallState = 0;
    ButCancel->Click();
  }
}

void TSelectDriverPackFrm::ResetDownloadProgress()
{
  for (int n = 1; n <= 6; ++n) {
    FileNameLab(n)->SetCaption(std::string());
    ProcessLab(n)->SetCaption(std::string());
    ProcessLab(n)->SetWidth(0);
  }
  // Zeroing both counts empties the bar at the next ProcessTimer tick.
  download_.TotalFiles = 0;
  download_.DoneFiles = 0;
  ClearDownloadSlots(download_);
}

void TSelectDriverPackFrm::LeftButtomMouseEnter(Control* Sender)
{
  // Entering always hides the sender, but only CloseImg_1 shows a replacement.
  Sender->SetVisible(false);
  if (Sender == CloseImg_1) CloseImg_2->SetVisible(true);
}

void TSelectDriverPackFrm::LeftButtomMouseLeave(Control* Sender)
{
  // Leaving CloseImg_2 brings back the normal picture before the hover picture is hidden.
  if (Sender == CloseImg_2) CloseImg_1->SetVisible(true);
  Sender->SetVisible(false);
}

}  // namespace qv
